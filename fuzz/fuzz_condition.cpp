// libFuzzer target for the expression language (conditions of find and
// expressions) and the link counts.
//
// The input is taken three times: as condition text, as expression text and
// as a recorded stream.
// Text: the parser never crashes; a refusal names a position inside the text
// (or just behind it) in one line, with no control character and no broken
// UTF-8 in it; an accepted text, written back from its program with every
// operation in parentheses, parses to the same program and evaluates the
// same on any record.
// Stream: the walk with link counts ends, and the counts hold together (the
// missing datagrams are at least the gaps, the longest gap at most all of
// them, seconds never negative).
//
//   build-fuzz/fuzz/fuzz_condition -dict=fuzz/condition.dict -max_len=4096 CORPUS
// with CORPUS a scratch copy of fuzz/corpus_condition/.

#include "kestrix/condition.h"
#include "kestrix/expression.h"
#include "kestrix/link_counts.h"
#include "kestrix/message_text.h"
#include "kestrix/replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using namespace kestrix;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_condition: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void CheckRefusal(std::string_view text, const ConditionError& error)
{
    if (error.message.empty())
        fail("a refusal without a message");
    if (error.position < 1 || error.position > text.size() + 1)
        fail("a refusal pointing outside the text");
    std::string_view m = error.message;
    while (!m.empty()) {
        const std::size_t n = Utf8SequenceLength(m);
        if (n == 0 || static_cast<unsigned char>(m[0]) < 0x20 || m[0] == 0x7F)
            fail("a message with a control character, a line break or broken UTF-8");
        m.remove_prefix(n);
    }
}

std::string NumberText(double v)
{
    if (std::isnan(v))
        return "(0/0)";
    if (std::isinf(v))
        return v > 0 ? "(1e308*10)" : "(-1e308*10)";
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", v);
    return std::string("(") + number + ")";
}

const char* Infix(ExpressionCode c)
{
    using C = ExpressionCode;
    switch (c) {
    case C::Add: return " + ";
    case C::Subtract: return " - ";
    case C::Multiply: return " * ";
    case C::Divide: return " / ";
    case C::Power: return " ^ ";
    case C::Less: return " < ";
    case C::LessEqual: return " <= ";
    case C::Greater: return " > ";
    case C::GreaterEqual: return " >= ";
    case C::Equal: return " == ";
    case C::NotEqual: return " != ";
    case C::And: return " and ";
    case C::Or: return " or ";
    default: return nullptr;
    }
}

const char* FunctionName(ExpressionCode c)
{
    using C = ExpressionCode;
    switch (c) {
    case C::Abs: return "abs";
    case C::Sqrt: return "sqrt";
    case C::Sin: return "sin";
    case C::Cos: return "cos";
    case C::Hypot: return "hypot";
    case C::Atan2: return "atan2";
    case C::Min: return "min";
    case C::Max: return "max";
    default: return nullptr;
    }
}

// The program written back as text, every operation in parentheses.
std::string WrittenBack(const ExpressionProgram& p)
{
    using C = ExpressionCode;
    std::vector<std::string> held;
    for (const ExpressionStep& s : p.steps) {
        switch (s.code) {
        case C::Number: held.push_back(NumberText(s.number)); continue;
        case C::Field: held.push_back(std::string(s.field->key)); continue;
        case C::Link: held.push_back(std::string(kLinkKeyNames[std::size_t(s.link)])); continue;
        case C::Negate: held.back() = "(-(" + held.back() + "))"; continue;
        case C::Not: held.back() = "(not " + held.back() + ")"; continue;
        case C::Changes: held.back() = "(" + held.back() + " changes)"; continue;
        case C::Abs:
        case C::Sqrt:
        case C::Sin:
        case C::Cos: held.back() = std::string(FunctionName(s.code)) + "(" + held.back() + ")"; continue;
        default: break;
        }
        if (held.size() < 2)
            fail("a program that takes more values than it has");
        std::string y = std::move(held.back());
        held.pop_back();
        std::string& x = held.back();
        x = Infix(s.code) ? "(" + x + Infix(s.code) + y + ")" : std::string(FunctionName(s.code)) + "(" + x + ", " + y + ")";
    }
    if (held.size() != 1)
        fail("a program that leaves other than one value");
    return held.front();
}

bool SameSteps(const ExpressionProgram& a, const ExpressionProgram& b)
{
    if (a.steps.size() != b.steps.size() || a.recordMask != b.recordMask || a.usesLink != b.usesLink ||
        a.memories != b.memories)
        return false;
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
        const ExpressionStep& x = a.steps[i];
        const ExpressionStep& y = b.steps[i];
        if (x.code != y.code || x.field != y.field || x.link != y.link || x.slot != y.slot)
            return false;
        if (x.code == ExpressionCode::Number && !(x.number == y.number || (std::isnan(x.number) && std::isnan(y.number))))
            return false;
    }
    return true;
}

bool SameValue(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// A text written back with full parentheses can nest deeper than the text
// it came from: a refusal for its depth alone is no fault.
bool TooDeep(const ConditionError& e)
{
    return e.message.starts_with("too deeply nested");
}

// T is Condition or Expression; value(t, state) is its value on a record.
template <class T, class Value>
void CheckText(std::string_view text, const NavdataState& state, Value value)
{
    ConditionError error;
    std::optional<T> a = T::Parse(text, error);
    if (!a) {
        CheckRefusal(text, error);
        return;
    }
    if constexpr (std::is_same_v<T, Condition>)
        if (a->clauses().empty())
            fail("an accepted condition without comparisons");
    ConditionError again;
    std::optional<T> b = T::Parse(WrittenBack(a->program()), again);
    if (!b) {
        if (TooDeep(again))
            return;
        fail("a text written back is refused");
    }
    if (!SameSteps(a->program(), b->program()))
        fail("a text written back parses to another program");
    const NavdataState zero{};
    for (const NavdataState* s : {&zero, &state})
        if (!SameValue(value(*a, *s), value(*b, *s)))
            fail("a text written back evaluates otherwise");
}

void CheckLink(ByteSpan stream)
{
    NavdataDecoder d;
    LinkCounter counter;
    int32_t cursor = 0;
    int32_t from = 0;
    double time = 0;
    uint64_t calls = 0;
    ReplayStream(stream, d, cursor, [&](auto next) {
        if (++calls > stream.size() + 2)
            fail("the walk does not end");
        if (next < 0)
            return;
        time = LinkTime(d, d.recordTime > 0, time);
        d.recordTime = 0;
        if (const std::optional<uint32_t> n = PacketNumberFrom(stream, from))
            counter.add(*n, time);
        from = int32_t(next);
        const LinkValues& v = counter.values();
        if (v.gap < 0 || v.missing < 0 || v.rate < 0 || v.gap > v.missing)
            fail("link values out of order");
    });
    const LinkSummary& s = counter.summary();
    if (s.missing < s.gaps || s.longestGap > s.missing || s.longestGapSeconds < 0 ||
        s.gaps + s.restarts + s.duplicates >= s.packets + (s.packets == 0))
        fail("link summary out of order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteSpan bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any record: the input bytes as the state.
    NavdataState state{};
    if (size > 0)
        std::memcpy(&state, bytes.data(), std::min(bytes.size(), sizeof state));
    const LinkValues link{1, 2, 3, 4};
    CheckText<Condition>(text, state, [&](Condition& c, const NavdataState& s) { return double(c.evaluate(s, link)); });
    CheckText<Expression>(text, state, [&](const Expression& e, const NavdataState& s) { return e.evaluate(s, link); });
    CheckLink(bytes);
    return 0;
}
