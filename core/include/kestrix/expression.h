// The expression language: arithmetic over the values of one record, and
// the conditions of "find" built from it (kestrix/condition.h).
//
//   EXPRESSION := SUM
//   SUM        := PRODUCT [(+ | -) PRODUCT]...
//   PRODUCT    := SIGNED [(* | /) SIGNED]...
//   SIGNED     := (- | +) SIGNED | POWER
//   POWER      := ATOM [^ SIGNED]                (right to left: 2^3^2 = 2^9)
//   ATOM       := NUMBER | KEY | FUNCTION(EXPRESSION [, EXPRESSION]...)
//               | (EXPRESSION)
//   FUNCTION   := abs sqrt sin cos (one argument), hypot atan2 (two),
//                 min max (two or more)
//   NUMBER     := decimal (-12, 0.5, 1e3) or hexadecimal with 0x (0x1F)
//
// -2^2 is -(2^2). KEY is a plot key of the catalogue (Demo.altitude) or a
// link key (Link.missing); its value is the catalogue's value with no
// multiplier, or the link count. sin, cos and atan2 work in radians. A value
// is NaN where it is undefined: a division by 0, 0 to a negative power, the
// square root of a negative number, or any NaN going in. Words (keys,
// numbers, function names) are separated by blanks or by the signs between
// them; function names and the words of conditions are read in any case,
// keys exactly.
//
// A text is parsed once into a small program (postfix steps, constants
// folded) and evaluated per record with no allocation.
#pragma once

#include "kestrix/link_counts.h"
#include "kestrix/plot_fields.h"
#include "kestrix/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// Why a text was refused: one line naming the offending word and the
// character (counted from 1) where the text first goes wrong. Input quoted in
// it has its control characters and broken UTF-8 escaped.
struct ConditionError {
    std::string message;
    std::size_t position = 0; // 1-based; one past the end for a missing word
};
using ExpressionError = ConditionError;

// One step of a compiled program, in postfix order. Truth values are 1 and 0.
enum class ExpressionCode : uint8_t {
    Number, Field, Link,                                      // push a value
    Negate, Abs, Sqrt, Sin, Cos, Not,                         // one operand
    Add, Subtract, Multiply, Divide, Power, Hypot, Atan2, Min, Max, // two operands
    Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, And, Or,
    Changes,                                                  // one operand, remembers it
};

struct ExpressionStep {
    ExpressionCode code = ExpressionCode::Number;
    LinkKey link = LinkKey::Packet;   // Link
    uint32_t slot = 0;                // Changes: its memory
    double number = 0;                // Number
    const PlotField* field = nullptr; // Field
};

// A compiled text: what the evaluator runs.
struct ExpressionProgram {
    std::vector<ExpressionStep> steps;
    uint32_t recordMask = 0; // RecordBit of every record a key reads
    bool usesLink = false;   // a link key is read
    uint32_t memories = 0;   // "changes" in it
};

// The most values a program holds at once while it runs; deeper texts are
// refused ("too deeply nested").
inline constexpr std::size_t kExpressionStackLimit = 256;

// Runs `program` on one record. `previous` holds program.memories values
// (the "changes" memories), read when `havePrevious` and written always.
double RunExpressionProgram(const ExpressionProgram& program, const NavdataState& state, const LinkValues& link,
                            double* previous, bool havePrevious);

// A numeric expression, for expression series and expression columns.
class Expression {
public:
    // The parsed expression, or nothing with `error` filled. A condition
    // (a comparison, "changes", and, or, not) is refused: its value is no
    // number.
    static std::optional<Expression> Parse(std::string_view text, ExpressionError& error);

    // The value on the record just decoded (`state`) with the link counts
    // of its packet: NaN where it is undefined.
    double evaluate(const NavdataState& state, const LinkValues& link = {}) const
    {
        return RunExpressionProgram(program_, state, link, nullptr, false);
    }

    // The text as given (the name of a column or a series).
    const std::string& text() const noexcept { return text_; }
    // The records its keys read (RecordBit set), for NavdataDecoder::recordMask.
    uint32_t recordMask() const noexcept { return program_.recordMask; }
    // True when a link key is read: the caller then keeps link counts.
    bool usesLink() const noexcept { return program_.usesLink; }
    const ExpressionProgram& program() const noexcept { return program_; }

private:
    std::string text_;
    ExpressionProgram program_;
};

} // namespace kestrix
