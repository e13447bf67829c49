// The condition language of "find": which records to stop at.
//
//   CONDITION  := EITHER [or EITHER]...
//   EITHER     := NEGATED [and NEGATED]...
//   NEGATED    := not NEGATED | COMPARISON | (CONDITION)
//   COMPARISON := EXPRESSION OP EXPRESSION | EXPRESSION changes
//   OP         := <  <=  >  >=  ==  !=
//
// EXPRESSION is the arithmetic of kestrix/expression.h over the keys of the
// record: Demo.altitude > 1000, abs(Demo.theta) > 20000, Demo.altitude >
// Altitude.altitude_vision + 50. "and" binds closer than "or", "not" closer
// than both. "EXPRESSION changes" holds on a record whose value differs from
// the previous record's (never on the first record evaluated; NaN to NaN is
// no change). A comparison with NaN is false, except != which is true. Every
// part of a condition sees every record (there is no short cut), so a
// "changes" behind a false part still compares with the record in front.
// Words are separated by blanks; an operator needs no blanks around it
// (Demo.altitude>=1000).
//
// A condition is parsed once into a small program and evaluated once per
// record.
#pragma once

#include "kestrix/expression.h"
#include "kestrix/link_counts.h"
#include "kestrix/plot_fields.h"
#include "kestrix/records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

enum class ConditionOp : uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, Changes };

// A comparison (or "changes") of a condition, as written: the text of its
// left side, the key when that side is nothing but a key, and the number when
// its right side is a constant.
struct ConditionClause {
    std::string key;                  // the left side's text
    const PlotField* field = nullptr; // a catalogue key, or
    std::optional<LinkKey> link;      // a link key, or neither (an expression)
    ConditionOp op = ConditionOp::Equal;
    double number = 0;                // the constant right side; NaN when it is
                                      // not a constant; unused for Changes
};

class Condition {
public:
    // The parsed condition, or nothing with `error` filled.
    static std::optional<Condition> Parse(std::string_view text, ConditionError& error);

    // Its comparisons in the order written.
    const std::vector<ConditionClause>& clauses() const noexcept { return clauses_; }
    // True when it reads a link key (the caller then keeps link counts).
    bool usesLink() const noexcept { return program_.usesLink; }
    // The records its keys read (RecordBit set), for NavdataDecoder::recordMask.
    uint32_t recordMask() const noexcept { return program_.recordMask; }
    const ExpressionProgram& program() const noexcept { return program_; }

    // Evaluates the condition on the record just decoded (`state`) with the
    // link counts of its packet; every "changes" remembers its value for the
    // next call.
    bool evaluate(const NavdataState& state, const LinkValues& link)
    {
        const bool holds = RunExpressionProgram(program_, state, link, previous_.data(), havePrevious_) != 0;
        havePrevious_ = true;
        return holds;
    }

    // Forgets the remembered values: the next record is a first one again.
    void restart();

private:
    ExpressionProgram program_;
    std::vector<ConditionClause> clauses_;
    std::vector<double> previous_; // per "changes"
    bool havePrevious_ = false;
};

} // namespace kestrix
