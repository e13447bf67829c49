/*
 * Compiles expression and condition text into a postfix program of steps, and runs such a program
 * over a navdata state and link values. The Parser reads one word ahead and descends from "or"
 * down to single values. As it goes, it checks that every operand is a number or a truth as
 * required. On the first fault it fills in the error's message and position and throws, and run
 * catches that. Each operator step on constants is folded at once by running it through
 * RunExpressionProgram. After parsing, checkStack confirms that the program fits the evaluator's
 * fixed value stack.
 */
#include "kestrix/expression.h"

#include "expression_parse.h"

#include "kestrix/decoder.h"
#include "kestrix/message_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrix {

namespace {

// The evaluator gives this for division by zero, for 0 raised to a negative power, for min or max
// with a NaN operand, and for a program that leaves no value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// The operations, shared by the evaluator and the constant folding.

int Arity(ExpressionCode c)
{
    using C = ExpressionCode;
    // Leaves push one value and unary codes replace the top value. Every other code, comparisons
    // and logic included, pops two values and pushes one. Both fold and checkStack count on this.
    switch (c) {
    case C::Number:
    case C::Field:
    case C::Link: return 0;
    case C::Negate:
    case C::Abs:
    case C::Sqrt:
    case C::Sin:
    case C::Cos:
    case C::Not:
    case C::Changes: return 1;
    default: return 2;
    }
}

// Arithmetic on constants is done once, while parsing; comparisons, truth
// and "changes" are left to the records.
bool Foldable(ExpressionCode c)
{
    using C = ExpressionCode;
    switch (c) {
    case C::Negate:
    case C::Abs:
    case C::Sqrt:
    case C::Sin:
    case C::Cos:
    case C::Add:
    case C::Subtract:
    case C::Multiply:
    case C::Divide:
    case C::Power:
    case C::Hypot:
    case C::Atan2:
    case C::Min:
    case C::Max: return true;
    // Changes is never folded: folding runs with a null memory, and Changes reads and writes its
    // slot.
    default: return false;
    }
}

// Truths are plain doubles 1 and 0, so the evaluator treats them like any other value.
inline double Truth(bool b)
{
    return b ? 1.0 : 0.0;
}

} // namespace

// Evaluates on a fixed array: leaves push, unary codes rewrite the top in place, and binary codes
// pop y and combine it into x below. previous must hold one double per changes slot. It can be
// null only for a program with no Changes step, as in fold.
double RunExpressionProgram(const ExpressionProgram& program, const NavdataState& state, const LinkValues& link,
                            double* previous, bool havePrevious)
{
    using C = ExpressionCode;
    double stack[kExpressionStackLimit];
    std::size_t top = 0; // values held; the parser keeps it within the limit
    for (const ExpressionStep& s : program.steps) {
        // top - (top > 0) keeps the index at 0 on an empty stack, so the reference formed before a
        // leaf's push never points below the array. Leaves ignore a.
        double& a = stack[top - (top > 0)]; // the value on top (one operand)
        switch (s.code) {
        case C::Number: stack[top++] = s.number; continue;
        case C::Field: stack[top++] = PlotFieldValue(*s.field, state); continue;
        case C::Link: stack[top++] = LinkValue(link, s.link); continue;
        case C::Negate: a = -a; continue;
        case C::Abs: a = std::fabs(a); continue;
        case C::Sqrt: a = std::sqrt(a); continue;
        case C::Sin: a = std::sin(a); continue;
        case C::Cos: a = std::cos(a); continue;
        case C::Not: a = Truth(a == 0); continue;
        // Gives 1 only when a previous value exists and differs. Two NaNs count as equal, since
        // NaN == NaN is false. With before 2 and v 2 it gives 0; with before NaN and v 3 it gives
        // 1. The new value is stored in either case.
        case C::Changes: {
            double& before = previous[s.slot];
            const double v = a;
            a = Truth(havePrevious && !(v == before) && !(std::isnan(v) && std::isnan(before)));
            before = v;
            continue;
        }
        default: break;
        }
        // Two operands: x (below) and y (on top) become one.
        const double y = stack[--top];
        double& x = stack[top - 1];
        switch (s.code) {
        case C::Add: x += y; break;
        case C::Subtract: x -= y; break;
        case C::Multiply: x *= y; break;
        // Division by exactly zero gives NaN instead of an infinity, so 1/0 and 0/0 both give NaN.
        case C::Divide: x = y == 0 ? kNaN : x / y; break;
        // 0^-1 gives NaN rather than pow's infinity, while 0^0 still gives pow's 1.
        case C::Power: x = x == 0 && y < 0 ? kNaN : std::pow(x, y); break;
        case C::Hypot: x = std::hypot(x, y); break;
        case C::Atan2: x = std::atan2(x, y); break;
        // std::min(x, NaN) would return x, because every comparison with NaN is false. Checking
        // both sides makes a NaN on either side win.
        case C::Min: x = std::isnan(x) || std::isnan(y) ? kNaN : std::min(x, y); break;
        case C::Max: x = std::isnan(x) || std::isnan(y) ? kNaN : std::max(x, y); break;
        case C::Less: x = Truth(x < y); break;
        case C::LessEqual: x = Truth(x <= y); break;
        case C::Greater: x = Truth(x > y); break;
        case C::GreaterEqual: x = Truth(x >= y); break;
        case C::Equal: x = Truth(x == y); break;
        case C::NotEqual: x = Truth(x != y); break;
        // Any nonzero value counts as true, NaN included, because NaN != 0 holds.
        case C::And: x = Truth(x != 0 && y != 0); break;
        case C::Or: x = Truth(x != 0 || y != 0); break;
        default: break;
        }
    }
    // A program that passed checkStack leaves exactly one value, at the bottom.
    return top > 0 ? stack[0] : kNaN;
}

namespace {

// ---------------------------------------------------------------------------
// Words.

enum class Tok : uint8_t { End, Number, Word, Compare, Plus, Minus, Star, Slash, Caret, Open, Close, Comma };

// A lexed word. Its text is a view into the parsed text, so it lives only as long as that text.
// The End word has empty text and stands at size + 1.
struct Token {
    Tok kind = Tok::End;
    std::string_view text;
    std::size_t position = 0; // 1-based
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A run of these lexes as one Compare word, so "=<" or a lone "=" reaches CompareCode and is
// refused there as an unknown operator.
bool IsCompareChar(char c)
{
    return c == '<' || c == '>' || c == '=' || c == '!';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Keys, function names and numbers are made of these.
bool IsWordChar(char c)
{
    // The point lets a key such as Demo.altitude lex as one word, and lets a number keep its
    // decimal point.
    return IsLetter(c) || IsDigit(c) || c == '.';
}

// Folds only ASCII A-Z, and only in the first argument. The second must already be lowercase, as
// every caller passes it.
bool EqualsIgnoringCase(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// Only these six exact spellings are accepted. Any other run of compare characters returns none,
// and comparison() reports it as an unknown operator.
std::optional<ExpressionCode> CompareCode(std::string_view w)
{
    using C = ExpressionCode;
    if (w == "<")
        return C::Less;
    if (w == "<=")
        return C::LessEqual;
    if (w == ">")
        return C::Greater;
    if (w == ">=")
        return C::GreaterEqual;
    if (w == "==")
        return C::Equal;
    if (w == "!=")
        return C::NotEqual;
    return std::nullopt;
}

// comparison() only passes comparison codes here. The default case therefore covers Equal.
ConditionOp OpOf(ExpressionCode c)
{
    using C = ExpressionCode;
    switch (c) {
    case C::Less: return ConditionOp::Less;
    case C::LessEqual: return ConditionOp::LessEqual;
    case C::Greater: return ConditionOp::Greater;
    case C::GreaterEqual: return ConditionOp::GreaterEqual;
    case C::NotEqual: return ConditionOp::NotEqual;
    default: return ConditionOp::Equal;
    }
}

struct Function {
    std::string_view name;
    ExpressionCode code;
    int arguments; // -2: two or more
};

// Searched in order by FindFunction, without regard to case. The names must stay lowercase for
// EqualsIgnoringCase.
constexpr Function kFunctions[] = {
    {"abs", ExpressionCode::Abs, 1},     {"sqrt", ExpressionCode::Sqrt, 1},   {"sin", ExpressionCode::Sin, 1},
    {"cos", ExpressionCode::Cos, 1},     {"hypot", ExpressionCode::Hypot, 2}, {"atan2", ExpressionCode::Atan2, 2},
    {"min", ExpressionCode::Min, -2},    {"max", ExpressionCode::Max, -2},
};

const Function* FindFunction(std::string_view name)
{
    for (const Function& f : kFunctions)
        if (EqualsIgnoringCase(name, f.name))
            return &f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Numbers.

enum class NumberFault : uint8_t { None, NotANumber, TooLarge, TooSmall, HexTooLarge };

struct NumberWord {
    double value = 0;
    NumberFault fault = NumberFault::None;
};

// Where the first significant digit of a decimal stands, as a power of ten
// with the exponent counted in (saturated): 1e999 gives 999, 0.001 gives -3.
// Tells an overflow from an underflow once from_chars has refused the range.
long DecimalMagnitude(std::string_view digits)
{
    constexpr long kFar = 1L << 40;
    long whole = 0;  // digits in front of the point
    long first = -1; // index (among the digits) of the first one not 0
    long index = 0;
    bool point = false;
    std::size_t i = 0;
    for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
        if (digits[i] == '.') {
            point = true;
            continue;
        }
        if (first < 0 && digits[i] != '0')
            first = index;
        // Saturates, so that a very long run of digits cannot overflow long.
        index = std::min(index + 1, kFar);
        // whole ends as the count of digits in front of the point. For "0.001" it is 1, counting
        // the leading 0.
        if (!point)
            whole = index;
    }
    // A word with no digit other than 0 gives magnitude 0, which the caller reads as TooSmall.
    if (first < 0)
        return 0;
    long exponent = 0;
    // An exponent is read only when a character follows the e. from_chars has already taken the
    // whole word, so what follows is an optional sign and digits.
    if (i + 1 < digits.size()) {
        std::size_t j = i + 1;
        const bool negative = digits[j] == '-';
        if (digits[j] == '-' || digits[j] == '+')
            ++j;
        for (; j < digits.size(); ++j)
            exponent = std::min(exponent * 10 + (digits[j] - '0'), kFar);
        if (negative)
            exponent = -exponent;
    }
    // For 123.4e5: whole 3, first 0, exponent 5, so 3 - 1 - 0 + 5 = 7, that is 1.234e7. For 0.001:
    // whole 1, first 3, so 1 - 1 - 3 = -3.
    return whole - 1 - first + exponent;
}

// Decimal (from_chars' general format, with an optional sign) or 0x hex.
NumberWord ParseNumberWord(std::string_view w)
{
    bool negative = false;
    std::string_view digits = w;
    // The sign is taken off by hand. from_chars accepts no leading "+", and for an unsigned hex
    // value it accepts no "-" either.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // Requires more than "0x". A bare "0x" falls to the decimal path, where from_chars stops after
    // the 0 and the word is refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        uint64_t v = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        // A word that from_chars does not consume entirely, such as 0x1g or 0x1.5, is not a
        // number. Only a whole run of hex digits too long for 64 bits reports HexTooLarge.
        if (r.ptr != digits.data() + digits.size())
            return {0, NumberFault::NotANumber};
        if (r.ec == std::errc::result_out_of_range)
            return {0, NumberFault::HexTooLarge};
        if (r.ec != std::errc{})
            return {0, NumberFault::NotANumber};
        // Hex values above 2^53 become the nearest double.
        return {negative ? -double(v) : double(v)};
    }
    // A second sign, as in "--1" or "+-1", is refused here, and so is a sign with nothing behind
    // it.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+')
        return {0, NumberFault::NotANumber};
    double v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
    if (r.ptr != digits.data() + digits.size() || (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range))
        return {0, NumberFault::NotANumber};
    if (r.ec == std::errc::result_out_of_range)
        return {0, DecimalMagnitude(digits) > 0 ? NumberFault::TooLarge : NumberFault::TooSmall};
    if (!std::isfinite(v)) // "inf" and "nan" are words of from_chars, not numbers here
        return {0, NumberFault::NotANumber};
    return {negative ? -v : v};
}

// ---------------------------------------------------------------------------
// Messages.

// A word of the text in quotes, escaped; a long one cut to its start.
std::string Quote(std::string_view w)
{
    // Words up to 64 bytes are quoted whole. A longer one keeps at most its first 60 bytes, then
    // "...", inside the quotes.
    constexpr std::size_t kLongest = 64;
    if (w.size() <= kLongest)
        return QuotedForMessage(w);
    std::size_t cut = 60;
    // Steps back over continuation bytes of the form 10xxxxxx, so the cut falls where a UTF-8
    // sequence starts.
    while (cut > 0 && (static_cast<unsigned char>(w[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return "\"" + EscapedForMessage(w.substr(0, cut)) + "...\"";
}

std::string At(std::size_t position)
{
    return " at character " + std::to_string(position);
}

std::string Found(const Token& t)
{
    return (t.kind == Tok::Compare ? "the operator " : "") + Quote(t.text);
}

constexpr std::string_view kCompareOperators = "< <= > >= == !=";
// Bounds the parser's recursion through Deeper. This is separate from the evaluator's value stack,
// which checkStack bounds.
constexpr std::size_t kNestingLimit = 64;

// Thrown only by fail, after the error has been filled in. run catches it, so a parse fault never
// leaves the parser as an exception.
struct Refused {};

// The program holds only doubles. The type lives in the parser, which uses it to refuse arithmetic
// on a truth and "and" on a number.
enum class Type : uint8_t { Number, Truth };

// A parsed sub-formula. Its text span is used for messages and as a clause's key. firstStep tells
// whether it came down to one step, such as a single key or a folded constant.
struct Operand {
    Type type = Type::Number;
    std::size_t start = 0;     // 1-based position of its first character
    std::size_t end = 0;       // 0-based index just behind its last character
    std::size_t firstStep = 0; // its steps run from here to the end
    bool negativeLiteral = false; // a number written with "-": -2^2 is -(2^2)
};

// ---------------------------------------------------------------------------
// The parser: recursive descent with one word of look-ahead, read from the
// text as it goes, so that the first fault in the text is the one reported.

class Parser {
public:
    // clauses may be null, and is null for expressions. error is written only when the parse
    // fails.
    Parser(std::string_view text, std::vector<ConditionClause>* clauses, ConditionError& error)
        : text_(text), clauses_(clauses), error_(error)
    {
    }

    // Parses the whole text as one either(). A condition must end as a truth and an expression as
    // a number. When words are left over, the message depends on what they follow: a stray ")", a
    // missing arithmetic operator, or a missing "and"/"or".
    std::optional<ExpressionProgram> run(ParseAs as)
    {
        try {
            advance();
            if (cur_.kind == Tok::End)
                fail(as == ParseAs::Condition
                         ? "empty condition: give KEY OP NUMBER or KEY changes"
                         : "empty expression: give a key, a number or a formula such as abs(Demo.theta)",
                     cur_.position);
            const Operand r = either();
            // This comes before the leftover check, so a condition made of a key and a stray
            // number asks for a comparison operator, not for + - * /.
            if (as == ParseAs::Condition && r.type == Type::Number)
                truthNeeded(r);
            if (cur_.kind != Tok::End) {
                if (cur_.kind == Tok::Close)
                    fail("a \")\" without its \"(\"" + At(cur_.position), cur_.position);
                if (r.type == Type::Number)
                    fail("expected an operator (+ - * / ^), found " + Found(cur_) + At(cur_.position), cur_.position);
                fail("expected \"and\" or \"or\", found " + Found(cur_) + At(cur_.position), cur_.position);
            }
            // Checked only after leftover words, so trailing junk is reported before a wrong
            // result type.
            if (as == ParseAs::Expression)
                numberNeeded(r);
            // Runs last, so a syntax fault further along in the text is reported before any stack
            // overflow.
            checkStack();
            return std::move(program_);
        } catch (const Refused&) {
            return std::nullopt;
        }
    }

private:
    // Every parse error ends here. The message and 1-based position go to the caller's error, and
    // the throw unwinds to run.
    [[noreturn]] void fail(std::string message, std::size_t position)
    {
        error_.message = std::move(message);
        error_.position = position;
        throw Refused{};
    }

    // ---- words ----

    void advance()
    {
        // On the very first call nothing is in hand yet (End at position 0), so prev_ and lastEnd_
        // stay 0. After that, lastEnd_ becomes the 0-based index just behind the word taken.
        if (cur_.kind != Tok::End || cur_.position != 0) {
            prev_ = cur_;
            lastEnd_ = cur_.position - 1 + cur_.text.size();
        }
        cur_ = lex();
    }

    Token lex()
    {
        const std::size_t n = text_.size();
        while (at_ < n && IsBlank(text_[at_]))
            ++at_;
        // End stands one past the text, so a message about the end points just behind the last
        // character.
        if (at_ >= n)
            return {Tok::End, {}, n + 1};
        const std::size_t start = at_;
        const char c = text_[at_];
        // Greedy: "<=" is one word, and so is "<==", which CompareCode later refuses.
        if (IsCompareChar(c)) {
            while (at_ < n && IsCompareChar(text_[at_]))
                ++at_;
            return {Tok::Compare, text_.substr(start, at_ - start), start + 1};
        }
        Tok single = Tok::End;
        switch (c) {
        case '+': single = Tok::Plus; break;
        case '-': single = Tok::Minus; break;
        case '*': single = Tok::Star; break;
        case '/': single = Tok::Slash; break;
        case '^': single = Tok::Caret; break;
        case '(': single = Tok::Open; break;
        case ')': single = Tok::Close; break;
        case ',': single = Tok::Comma; break;
        default: break;
        }
        if (single != Tok::End) {
            ++at_;
            return {single, text_.substr(start, 1), start + 1};
        }
        // A leading point makes a number, as in .5. A sign never starts a number here; only
        // signedValue relexes one.
        if (IsDigit(c) || c == '.')
            return lexNumber(start);
        // A word starts with a letter or underscore, then may hold digits and points, as in atan2
        // or Demo.altitude.
        if (IsLetter(c)) {
            while (at_ < n && IsWordChar(text_[at_]))
                ++at_;
            return {Tok::Word, text_.substr(start, at_ - start), start + 1};
        }
        // Nothing of the language: a control character, a byte that is not
        // UTF-8, or any other sign. It is named as it stands.
        const std::size_t length = std::max<std::size_t>(1, Utf8SequenceLength(text_.substr(start)));
        fail("unexpected character " + Quote(text_.substr(start, length)) + At(start + 1), start + 1);
    }

    // A number word from `start` (a sign there included): letters, digits and
    // points, and a sign right behind the e of a decimal exponent (1e-3).
    Token lexNumber(std::size_t start)
    {
        const std::size_t n = text_.size();
        // Resets the read position, so signedValue can relex a sign it has already taken as a word
        // of its own.
        at_ = start;
        if (at_ < n && (text_[at_] == '-' || text_[at_] == '+'))
            ++at_;
        // In hex, e is a digit, so the exponent sign rule is off: 0x1e-2 lexes as 0x1e, a minus,
        // then 2.
        const bool hex = at_ + 1 < n && text_[at_] == '0' && (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X');
        while (at_ < n) {
            const char c = text_[at_];
            if (IsWordChar(c) ||
                (!hex && (c == '-' || c == '+') && (text_[at_ - 1] == 'e' || text_[at_ - 1] == 'E')))
                ++at_;
            else
                break;
        }
        return {Tok::Number, text_.substr(start, at_ - start), start + 1};
    }

    // Keywords are matched without case, so AND, Or and NOT work. The lexer does not reserve them;
    // word() refuses them where a key is expected.
    bool isKeyword(std::string_view word) const { return cur_.kind == Tok::Word && EqualsIgnoringCase(cur_.text, word); }

    // start is 1-based and end 0-based, hence the -1. end is lastEnd_ as it stood when the operand
    // was last joined.
    std::string_view span(const Operand& o) const { return text_.substr(o.start - 1, o.end - (o.start - 1)); }

    // ---- nesting ----

    struct Deeper {
        // Scoped nesting count. Parentheses, signs, "^", "not" and function calls each hold one
        // level while their inner part is parsed, and the 65th level fails.
        explicit Deeper(Parser& p) : p_(p)
        {
            if (++p_.depth_ > kNestingLimit)
                p_.fail("too deeply nested" + At(p_.cur_.position) + ": at most " + std::to_string(kNestingLimit) +
                            " levels of parentheses, signs, \"^\" and \"not\"",
                        p_.cur_.position);
        }
        ~Deeper() { --p_.depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;
        Parser& p_;
    };

    // ---- types ----

    void numberNeeded(const Operand& o)
    {
        // Refuses a truth where arithmetic or an expression's result is wanted. The message quotes
        // the whole condition the truth spans.
        if (o.type == Type::Truth)
            fail("expected a number, found the condition " + Quote(span(o)) + At(o.start), o.start);
    }

    // A number stands where a truth is needed: what follows it should have
    // made it one.
    void truthNeeded(const Operand& o)
    {
        // The message names the word behind the number, or the end of the text if nothing follows.
        if (o.type == Type::Truth)
            return;
        if (cur_.kind == Tok::End)
            fail("an operator (" + std::string(kCompareOperators) + ") or \"changes\" is missing after " +
                     Quote(span(o)) + " at the end",
                 cur_.position);
        fail("expected an operator (" + std::string(kCompareOperators) + ") or \"changes\", found " + Found(cur_) +
                 At(cur_.position),
             cur_.position);
    }

    // ---- steps ----

    void emit(ExpressionCode code)
    {
        // Every operator step goes through fold, so a constant sub-formula collapses as soon as
        // its operator is emitted. 2*3+1 ends as the single Number 7.
        ExpressionStep s;
        s.code = code;
        program_.steps.push_back(s);
        fold();
    }

    void emitNumber(double v)
    {
        ExpressionStep s;
        s.code = ExpressionCode::Number;
        s.number = v;
        program_.steps.push_back(s);
    }

    // The step just emitted, on constants only, becomes its value.
    void fold()
    {
        std::vector<ExpressionStep>& steps = program_.steps;
        const ExpressionCode code = steps.back().code;
        const std::size_t k = std::size_t(Arity(code));
        // In postfix order, when the k steps just before an operator are all leaves, they are
        // exactly its operands. Any inner operator on constants would already have folded.
        if (!Foldable(code) || steps.size() < k + 1)
            return;
        for (std::size_t i = steps.size() - 1 - k; i + 1 < steps.size(); ++i)
            if (steps[i].code != ExpressionCode::Number)
                return;
        ExpressionProgram part;
        // The part holds only Numbers and one foldable operator, so the empty state, the empty
        // link values and the null memory are never read. 1/0 folds to a NaN constant.
        part.steps.assign(steps.end() - std::ptrdiff_t(k + 1), steps.end());
        const double v = RunExpressionProgram(part, NavdataState{}, LinkValues{}, nullptr, false);
        steps.resize(steps.size() - k - 1);
        emitNumber(v);
    }

    // Replays the steps, counting values held: a leaf adds one, and a k-operand step takes k and
    // gives one back. With four keys, a+(b+(c+d)) emits a b c d Add Add Add and peaks at 4. The
    // peak must fit the evaluator's array.
    void checkStack()
    {
        std::size_t held = 0, most = 0;
        for (const ExpressionStep& s : program_.steps) {
            const int k = Arity(s.code);
            held = k == 0 ? held + 1 : held + 1 - std::size_t(k);
            most = std::max(most, held);
        }
        if (most > kExpressionStackLimit)
            fail("too deeply nested" + At(1) + ": it holds more than " + std::to_string(kExpressionStackLimit) +
                     " values at once",
                 1);
    }

    // Widens an operand up to the last word taken and gives it a type. The negative-literal mark
    // is dropped, because only a bare literal can carry it.
    Operand joined(const Operand& first, Type type) const
    {
        Operand o = first;
        o.type = type;
        o.end = lastEnd_;
        o.negativeLiteral = false;
        return o;
    }

    // ---- grammar, loosest first ----

    // LOWER [KEYWORD LOWER]...: truths joined by "or" (over those joined by
    // "and", over the negated ones).
    Operand truths(std::string_view keyword, ExpressionCode code, Operand (Parser::*lower)())
    {
        // The right side's type is checked after it is parsed. In "a > 1 and b", the fault is
        // reported at whatever follows b.
        Operand a = (this->*lower)();
        while (isKeyword(keyword)) {
            truthNeeded(a);
            advance();
            truthNeeded((this->*lower)());
            emit(code);
            a = joined(a, Type::Truth);
        }
        return a;
    }

    // "or" binds loosest, then "and", then "not": "a or b and not c" reads as a or (b and (not
    // c)). Chains are left-associative.
    Operand either() { return truths("or", ExpressionCode::Or, &Parser::both); }
    Operand both() { return truths("and", ExpressionCode::And, &Parser::negated); }

    Operand negated()
    {
        // "not" applies to a whole comparison and may repeat. "not a > 1" is not (a > 1).
        if (!isKeyword("not"))
            return comparison();
        Operand o;
        o.start = cur_.position;
        o.firstStep = program_.steps.size();
        Deeper deeper(*this);
        advance();
        const Operand b = negated();
        truthNeeded(b);
        emit(ExpressionCode::Not);
        return joined(o, Type::Truth);
    }

    Operand comparison()
    {
        const Operand left = sum();
        // "changes" follows the left sum and takes no right side.
        const bool changes = isKeyword("changes");
        // Without an operator, the sum passes up as a number. Comparisons do not chain: in a < b <
        // c, run finds the second "<" left over and refuses it.
        if (cur_.kind != Tok::Compare && !changes)
            return left;
        numberNeeded(left);
        ConditionClause clause;
        clause.key = std::string(span(left));
        // A clause names a field or a link only when its left side is that one step alone. After a
        // formula both stay unset, and only the key text describes it.
        if (program_.steps.size() == left.firstStep + 1) {
            const ExpressionStep& s = program_.steps.back();
            if (s.code == ExpressionCode::Field)
                clause.field = s.field;
            else if (s.code == ExpressionCode::Link)
                clause.link = s.link;
        }
        if (changes) {
            advance();
            clause.op = ConditionOp::Changes;
            ExpressionStep s;
            s.code = ExpressionCode::Changes;
            // Each "changes" gets its own memory slot, numbered in parse order. It is pushed
            // without emit, so it never folds, even on a constant.
            s.slot = program_.memories++;
            program_.steps.push_back(s);
        } else {
            const std::optional<ExpressionCode> code = CompareCode(cur_.text);
            if (!code)
                fail("unknown operator " + Quote(cur_.text) + At(cur_.position), cur_.position);
            clause.op = OpOf(*code);
            advance();
            const Operand right = sum();
            numberNeeded(right);
            // A right side that came down to one Number is kept as the clause's number; "> 2*3"
            // keeps 6. Any other right side keeps NaN.
            const bool constant = program_.steps.size() == right.firstStep + 1 &&
                                  program_.steps.back().code == ExpressionCode::Number;
            clause.number = constant ? program_.steps.back().number : kNaN;
            emit(*code);
        }
        // Null when an expression is parsed.
        if (clauses_)
            clauses_->push_back(std::move(clause));
        return joined(left, Type::Truth);
    }

    // LOWER [(PLUS | MINUS) LOWER]...: a sum of products, a product of
    // signed values.
    Operand numbers(Tok plus, ExpressionCode plusCode, Tok minus, ExpressionCode minusCode, Operand (Parser::*lower)())
    {
        // Left-associative: a - b - c emits a b Subtract c Subtract, that is (a - b) - c.
        Operand a = (this->*lower)();
        while (cur_.kind == plus || cur_.kind == minus) {
            numberNeeded(a);
            const ExpressionCode code = cur_.kind == plus ? plusCode : minusCode;
            advance();
            numberNeeded((this->*lower)());
            emit(code);
            a = joined(a, Type::Number);
        }
        return a;
    }

    Operand sum()
    {
        return numbers(Tok::Plus, ExpressionCode::Add, Tok::Minus, ExpressionCode::Subtract, &Parser::product);
    }
    Operand product()
    {
        return numbers(Tok::Star, ExpressionCode::Multiply, Tok::Slash, ExpressionCode::Divide, &Parser::signedValue);
    }

    // Only reached where an operand starts, so 2-3 stays a subtraction while 2 - -3 takes the
    // literal -3.
    Operand signedValue()
    {
        if (cur_.kind != Tok::Plus && cur_.kind != Tok::Minus)
            return power();
        // A sign right in front of a digit or a point belongs to the number
        // (-0.5, -1e999), as a word of its own.
        const std::size_t sign = cur_.position - 1;
        // The test reads the raw character after the sign, so "- 5" with a space becomes Negate on
        // 5 rather than the literal -5. Both fold to the same value.
        if (sign + 1 < text_.size() && (IsDigit(text_[sign + 1]) || text_[sign + 1] == '.')) {
            // Replaces the sign word in hand with a number word relexed from the sign. at_ then
            // lies behind the number.
            cur_ = lexNumber(sign);
            return power();
        }
        Operand o;
        o.start = cur_.position;
        o.firstStep = program_.steps.size();
        const bool minus = cur_.kind == Tok::Minus;
        Deeper deeper(*this);
        advance();
        // Signs may stack, as in --x, each taking a nesting level. A plus emits nothing.
        numberNeeded(signedValue());
        if (minus)
            emit(ExpressionCode::Negate);
        return joined(o, Type::Number);
    }

    // The exponent is a signedValue, so "^" is right-associative and takes its own sign: 2^3^2 is
    // 2^9 = 512, and 2^-2 is 0.25.
    Operand power()
    {
        Operand a = atom();
        if (cur_.kind != Tok::Caret)
            return a;
        numberNeeded(a);
        const bool negate = a.negativeLiteral;
        // The literal's sign is moved out of the base. Its stored value is flipped, and a Negate
        // follows the Power, so -2^2 folds to -4.
        if (negate)
            program_.steps.back().number = -program_.steps.back().number;
        Deeper deeper(*this);
        advance();
        numberNeeded(signedValue());
        emit(ExpressionCode::Power);
        if (negate)
            emit(ExpressionCode::Negate);
        return joined(a, Type::Number);
    }

    Operand atom()
    {
        Operand o;
        o.start = cur_.position;
        o.firstStep = program_.steps.size();
        switch (cur_.kind) {
        case Tok::Number:
            o.negativeLiteral = cur_.text.starts_with('-');
            number();
            break;
        case Tok::Word: word(); break;
        case Tok::Open: {
            const std::size_t open = cur_.position;
            Deeper deeper(*this);
            advance();
            const Operand inner = either();
            if (cur_.kind != Tok::Close)
                closeMissing(inner, open, "");
            advance();
            // The operand spans from "(" through the ")" just taken and is never a negative
            // literal, so (-2)^2 is 4. firstStep is kept, so "(k) > 1" still names the field k,
            // with "(k)" as its key text.
            return joined(Operand{inner.type, o.start, 0, o.firstStep, false}, inner.type);
        }
        case Tok::End: missingAtEnd(); break;
        default: fail("expected a key or a number, found " + Found(cur_) + At(cur_.position), cur_.position);
        }
        o.end = lastEnd_;
        return o;
    }

    // For a function's argument list, alsoComma adds "," to what may come next.
    void closeMissing(const Operand& inner, std::size_t open, std::string_view alsoComma)
    {
        if (cur_.kind == Tok::End)
            fail("a \")\" is missing at the end, for the \"(\"" + At(open), cur_.position);
        fail((inner.type == Type::Number ? "expected an operator" + std::string(alsoComma) + " or \")\""
                                         : "expected \"and\", \"or\"" + std::string(alsoComma) + " or \")\"") +
                 ", found " + Found(cur_) + At(cur_.position),
             cur_.position);
    }

    // Called when an operand was expected but the text ended. The word before the end picks the
    // message. A trailing and/or is reported at its own position, not at the end.
    void missingAtEnd()
    {
        if (prev_.kind == Tok::Compare)
            fail("a number is missing after " + Quote(prev_.text) + " at the end", cur_.position);
        if (prev_.kind == Tok::Word) {
            for (const std::string_view join : {"and", "or"})
                if (EqualsIgnoringCase(prev_.text, join))
                    fail("a clause is missing after \"" + std::string(join) + "\"" + At(prev_.position) +
                             ": a trailing \"" + std::string(join) + "\"",
                         prev_.position);
            if (EqualsIgnoringCase(prev_.text, "not"))
                fail("a clause is missing after \"not\" at the end", cur_.position);
        }
        fail("a key or a number is missing after " + Quote(prev_.text) + " at the end", cur_.position);
    }

    void number()
    {
        const NumberWord n = ParseNumberWord(cur_.text);
        const std::string found = ", found " + Quote(cur_.text) + At(cur_.position);
        // fail never returns, so the fault cases need no break.
        switch (n.fault) {
        case NumberFault::None: break;
        case NumberFault::NotANumber:
            fail("expected a number (decimal, or hexadecimal with 0x)" + found, cur_.position);
        case NumberFault::TooLarge:
            fail("number out of range" + found + ": numbers lie between -1.7976931348623157e308 and "
                                                  "1.7976931348623157e308",
                 cur_.position);
        case NumberFault::TooSmall:
            fail("number out of range" + found + ": a number other than 0 is at least 4.9406564584124654e-324 "
                                                  "in size",
                 cur_.position);
        case NumberFault::HexTooLarge:
            fail("number out of range" + found + ": hexadecimal numbers go up to 0xFFFFFFFFFFFFFFFF", cur_.position);
        }
        // The value goes in as a leaf; folding waits for the operator that uses it.
        emitNumber(n.value);
        advance();
    }

    void word()
    {
        const Token w = cur_;
        // The lexer hands keywords out as ordinary words, so in operand position they are refused
        // here by name.
        for (const std::string_view keyword : {"and", "or", "not", "changes"})
            if (EqualsIgnoringCase(w.text, keyword))
                fail("expected a key or a number, found " + Quote(w.text) + At(w.position), w.position);
        if (const Function* f = FindFunction(w.text)) {
            call(*f);
            return;
        }
        ExpressionStep s;
        // Plot fields are looked up before link keys. A field also sets the bit of its record tag
        // in the program's recordMask.
        if (const PlotField* field = FindPlotField(w.text)) {
            s.code = ExpressionCode::Field;
            s.field = field;
            program_.recordMask |= RecordBit(field->tag);
        } else if (const std::optional<LinkKey> link = FindLinkKey(w.text)) {
            s.code = ExpressionCode::Link;
            s.link = *link;
            program_.usesLink = true;
        } else if (EqualsIgnoringCase(w.text, "nan") || EqualsIgnoringCase(w.text, "inf") ||
                   EqualsIgnoringCase(w.text, "infinity")) {
            fail("expected a number (decimal, or hexadecimal with 0x), found " + Quote(w.text) + At(w.position),
                 w.position);
        } else {
            // Peeks past blanks without lexing, so that a name followed by "(" is reported as an
            // unknown function rather than an unknown key.
            std::size_t next = at_;
            while (next < text_.size() && IsBlank(text_[next]))
                ++next;
            if (next < text_.size() && text_[next] == '(')
                fail("unknown function " + Quote(w.text) + At(w.position) +
                         " (give abs, sqrt, sin, cos, hypot, atan2, min or max)",
                     w.position);
            fail("unknown key " + Quote(w.text) + At(w.position) +
                     " (give a plot key such as Demo.altitude, or Link.packet, Link.missing, Link.gap, Link.rate)",
                 w.position);
        }
        program_.steps.push_back(s);
        advance();
    }

    void call(const Function& f)
    {
        const Token name = cur_;
        advance();
        if (cur_.kind != Tok::Open) {
            if (cur_.kind == Tok::End)
                fail("\"(\" is missing after the function " + Quote(name.text) + " at the end", cur_.position);
            fail("expected \"(\" after the function " + Quote(name.text) + ", found " + Found(cur_) +
                     At(cur_.position),
                 cur_.position);
        }
        const std::size_t open = cur_.position;
        Deeper deeper(*this);
        // Each argument is a full either() parse that must come out a number. Commas between
        // arguments are taken by the advance at the loop's top.
        int given = 0;
        for (;;) {
            advance();
            const Operand argument = either();
            numberNeeded(argument);
            ++given;
            // min(a, b, c) emits a b Min c Min: the running result absorbs each argument from the
            // second on.
            if (f.arguments < 0 && given >= 2)
                emit(f.code); // min and max take their arguments two at a time
            if (cur_.kind == Tok::Comma)
                continue;
            if (cur_.kind != Tok::Close)
                closeMissing(argument, open, ", \",\"");
            break;
        }
        // Checked after the closing parenthesis and reported at the function's name. Both min(1)
        // and sqrt(1, 2) fail here.
        const bool fits = f.arguments < 0 ? given >= -f.arguments : given == f.arguments;
        if (!fits)
            fail("the function " + Quote(f.name) + " takes " +
                     (f.arguments == 1   ? std::string("one argument")
                      : f.arguments == 2 ? std::string("two arguments")
                                         : std::string("two or more arguments")) +
                     ", found " + std::to_string(given) + At(name.position),
                 name.position);
        // Fixed-arity functions emit once, after all their arguments lie side by side on the
        // stack.
        if (f.arguments > 0)
            emit(f.code);
        // Takes the ")".
        advance();
    }

    std::string_view text_;
    std::vector<ConditionClause>* clauses_;
    ConditionError& error_;
    // Built step by step, and moved out by run on success.
    ExpressionProgram program_;
    std::size_t at_ = 0;      // where the next word is read
    std::size_t lastEnd_ = 0; // just behind the word last taken
    // Levels currently held by Deeper guards.
    std::size_t depth_ = 0;
    Token cur_;  // the word in hand
    Token prev_; // the word taken before it
};

} // namespace

std::optional<ExpressionProgram> CompileText(std::string_view text, ParseAs as, std::vector<ConditionClause>* clauses,
                                             ConditionError& error)
{
    // A fresh Parser for each call, since its read position, nesting and program are members and
    // are never reset.
    return Parser(text, clauses, error).run(as);
}

std::optional<Expression> Expression::Parse(std::string_view text, ExpressionError& error)
{
    // Expressions collect no clauses.
    std::optional<ExpressionProgram> program = CompileText(text, ParseAs::Expression, nullptr, error);
    if (!program)
        return std::nullopt;
    Expression e;
    e.text_ = std::string(text);
    e.program_ = std::move(*program);
    return e;
}

} // namespace kestrix
