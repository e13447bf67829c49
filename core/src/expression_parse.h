// The one parser behind Expression::Parse and Condition::Parse (inside the
// core only).
#pragma once

#include "kestrix/condition.h"
#include "kestrix/expression.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kestrix {

enum class ParseAs : uint8_t { Expression, Condition };

// The program of `text` read as an expression (a number) or a condition (a
// truth), or nothing with `error` filled. `clauses`, when given, receives
// the comparisons in the order written.
std::optional<ExpressionProgram> CompileText(std::string_view text, ParseAs as, std::vector<ConditionClause>* clauses,
                                             ConditionError& error);

} // namespace kestrix
