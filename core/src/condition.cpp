/*
 * Builds a Condition by compiling the text as a condition. It keeps the clauses the compiler
 * found, plus one remembered value for each changes step.
 */
#include "kestrix/condition.h"

#include "expression_parse.h"

namespace kestrix {

std::optional<Condition> Condition::Parse(std::string_view text, ConditionError& error)
{
    Condition c;
    std::optional<ExpressionProgram> program = CompileText(text, ParseAs::Condition, &c.clauses_, error);
    if (!program)
        return std::nullopt;
    c.program_ = std::move(*program);
    // One zeroed slot per changes step. RunExpressionProgram reads and writes it through that
    // step's slot index.
    c.previous_.assign(c.program_.memories, 0.0);
    return c;
}

void Condition::restart()
{
    // The stored values stay in place. Only the flag that says they hold a previous run is
    // cleared.
    havePrevious_ = false;
}

} // namespace kestrix
