// The condition language of find and the expressions it is built on: the
// parser's tables of good and bad texts, and the evaluator on a few records.
#include "kestrix/condition.h"
#include "kestrix/decoder.h"
#include "kestrix/expression.h"
#include "kestrix/find.h"
#include "kestrix/packet_builder.h"
#include "kestrix/plot_fields.h"
#include "kestrix/stream_reader.h"

#include "suite_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kestrix;

// Registering ConditionOp lets parsesGood_data use it as a column type.
Q_DECLARE_METATYPE(ConditionOp)

namespace {

// One fixture record. State copies only the first three fields into a packet state; missing
// reaches a condition only in evaluates(), as LinkValues.missing. In the streams built by Stream,
// the link counts come from the packet numbers instead.
struct Rec {
    int32_t altitude;
    uint32_t ctrlState;
    float theta;
    double missing;
};

// Every other field of the state stays zero from the value-initialisation, so a key outside these
// three reads 0 for every record.
NavdataState State(const Rec& r)
{
    NavdataState s{};
    s.Demo.altitude = r.altitude;
    s.Demo.ctrl_state = r.ctrlState;
    s.Demo.theta = r.theta;
    return s;
}

// A stream of the fixture's records, each a packet with Demo and Time
// (record k at k + 1 seconds), numbered 1, 2, 5, ... (a gap of 2 in front of
// record 2), with an untimed packet in front of record 3.
std::vector<uint8_t> Stream(std::span<const Rec> records)
{
    std::vector<uint8_t> s;
    uint32_t number = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        NavdataState st = State(records[k]);
        // Record 2 jumps by 3, which leaves out the numbers 3 and 4. The number then rises by one
        // per record.
        number += k == 2 ? 3 : 1;
        if (k == 3) {
            // The untimed packet takes number 7, and record 3's own packet below reuses that same
            // 7. Records 4 and 5 follow as 8 and 9.
            const auto p = PacketBuilder(0, ++number).record(st, kDemoTag).checksum().take();
            s.insert(s.end(), p.begin(), p.end());
        }
        st.Time.time = MakeTimeWord(uint32_t(k + 1), 0);
        const auto p = PacketBuilder(0, number).record(st, kDemoTag).record(st, kTimeTag).checksum().take();
        s.insert(s.end(), p.begin(), p.end());
    }
    return s;
}

// The records of the evaluator fixture.
const Rec kRecords[] = {
    {0, 0x20000, 0.0f, 0},     // 0
    {500, 0x20000, 0.5f, 0},   // 1
    {1000, 0x30000, 0.5f, 2},  // 2
    {1500, 0x30000, -1.0f, 2}, // 3
    {1500, 0x50000, NAN, 5},   // 4
    {900, 0x50000, NAN, 5},    // 5
};

} // namespace

// QtTest runs each private slot as a test. A slot named X_data supplies the rows that X fetches by
// column name.
class TestCondition : public QObject {
    Q_OBJECT
private slots:
    void parsesGood_data()
    {
        // Each row gives the text, the number of comparisons found, and the key, operator and
        // constant of the first comparison.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("clauses");
        QTest::addColumn<QString>("firstKey");
        QTest::addColumn<ConditionOp>("firstOp");
        QTest::addColumn<double>("firstNumber");
        QTest::newRow("greater") << "Demo.altitude > 1000" << 1 << "Demo.altitude" << ConditionOp::Greater << 1000.0;
        QTest::newRow("no blanks") << "Demo.altitude>=1000" << 1 << "Demo.altitude" << ConditionOp::GreaterEqual << 1000.0;
        QTest::newRow("less") << "Demo.theta < -0.5" << 1 << "Demo.theta" << ConditionOp::Less << -0.5;
        QTest::newRow("less or equal") << "Demo.theta <= 1e3" << 1 << "Demo.theta" << ConditionOp::LessEqual << 1000.0;
        // The hex constant is compared as a double: 0x30000 is 196608.
        QTest::newRow("equal hex") << "Demo.ctrl_state == 0x30000" << 1 << "Demo.ctrl_state" << ConditionOp::Equal << double(0x30000);
        QTest::newRow("upper-case hex") << "Demo.ctrl_state != 0XfF" << 1 << "Demo.ctrl_state" << ConditionOp::NotEqual << 255.0;
        QTest::newRow("hex above int32") << "Time.time == 0xFFFFFFFF" << 1 << "Time.time" << ConditionOp::Equal << 4294967295.0;
        // A "changes" clause has no constant, and its number is expected to be 0.
        QTest::newRow("changes") << "Demo.ctrl_state changes" << 1 << "Demo.ctrl_state" << ConditionOp::Changes << 0.0;
        QTest::newRow("link key") << "Link.gap > 0" << 1 << "Link.gap" << ConditionOp::Greater << 0.0;
        // Keywords are matched in any case, and blanks or tabs may surround every token.
        QTest::newRow("and") << "Demo.altitude > 1000 and Link.missing >= 1" << 2 << "Demo.altitude" << ConditionOp::Greater << 1000.0;
        QTest::newRow("three clauses, tabs") << "\tDemo.altitude>1  and  Demo.ctrl_state changes AND Link.rate<10 " << 3
                                             << "Demo.altitude" << ConditionOp::Greater << 1.0;
        QTest::newRow("key without edit") << "Video_stream.data1 == 1" << 1 << "Video_stream.data1" << ConditionOp::Equal << 1.0;
        QTest::newRow("plus sign") << "Demo.altitude > +5" << 1 << "Demo.altitude" << ConditionOp::Greater << 5.0;
        QTest::newRow("point first, point last") << "Demo.theta < .5 and Demo.phi > 5." << 2 << "Demo.theta"
                                                 << ConditionOp::Less << 0.5;
        QTest::newRow("exponent with sign") << "Demo.altitude >= 1E+3" << 1 << "Demo.altitude" << ConditionOp::GreaterEqual
                                            << 1000.0;
        QTest::newRow("negative exponent, no blanks") << "Demo.theta<=-2.5e-1" << 1 << "Demo.theta"
                                                      << ConditionOp::LessEqual << -0.25;
        QTest::newRow("negative hex, no blanks") << "Demo.altitude!=-0x10" << 1 << "Demo.altitude"
                                                 << ConditionOp::NotEqual << -16.0;
        QTest::newRow("CHANGES in capitals") << "Demo.altitude CHANGES" << 1 << "Demo.altitude" << ConditionOp::Changes
                                             << 0.0;
        QTest::newRow("or") << "Demo.altitude > 5 or Demo.theta < 1" << 2 << "Demo.altitude" << ConditionOp::Greater << 5.0;
        // Comparisons are counted through "not" and parentheses. This row expects 2, with the
        // first one inside the parentheses.
        QTest::newRow("not, parentheses") << "not (Demo.altitude == 5 OR Link.gap > 0)" << 2 << "Demo.altitude"
                                          << ConditionOp::Equal << 5.0;
        // The right side is folded to one constant: 2 * -3 + 1 is -6 + 1, so -5.
        QTest::newRow("constant folded") << "Demo.altitude < 2 * -3 + 1" << 1 << "Demo.altitude" << ConditionOp::Less
                                         << -5.0;
    }
    void parsesGood()
    {
        QFETCH(QString, text);
        QFETCH(int, clauses);
        QFETCH(QString, firstKey);
        QFETCH(ConditionOp, firstOp);
        QFETCH(double, firstNumber);
        ConditionError error;
        const std::optional<Condition> c = Condition::Parse(text.toStdString(), error);
        QVERIFY2(c.has_value(), error.message.c_str());
        QCOMPARE(int(c->clauses().size()), clauses);
        const ConditionClause& first = c->clauses().front();
        QCOMPARE(QString::fromStdString(first.key), firstKey);
        QCOMPARE(first.op, firstOp);
        QCOMPARE(first.number, firstNumber);
        // Each of these keys names either a record field or a Link value, so exactly one of the
        // two must be set.
        QVERIFY((first.field != nullptr) != first.link.has_value());
        // usesLink must be true exactly when the text mentions a Link key.
        QCOMPARE(c->usesLink(), text.contains("Link."));
    }

    void refusesBad_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");  // named in the message
        // Positions count from 1, and an error at the end points one past the last character. For
        // example, "Demo.altitude >" is 15 characters long, so it reports 16.
        QTest::addColumn<int>("position");  // 1-based character
        QTest::newRow("empty") << "" << "empty" << 1;
        // Three blanks give position 4, one past the end.
        QTest::newRow("blanks only") << "   " << "empty" << 4;
        QTest::newRow("unknown key") << "Demo.altitud > 5" << "\"Demo.altitud\"" << 1;
        QTest::newRow("key in other case") << "demo.altitude > 5" << "\"demo.altitude\"" << 1;
        QTest::newRow("key without entry") << "Time.SCFrameEdit2 > 5" << "\"Time.SCFrameEdit2\"" << 1;
        QTest::newRow("unknown link key") << "Link.lost > 5" << "\"Link.lost\"" << 1;
        QTest::newRow("missing number") << "Demo.altitude >" << "after \">\"" << 16;
        QTest::newRow("missing operator") << "Demo.altitude" << "after \"Demo.altitude\"" << 14;
        // "Demo.altitude " is 14 characters long, so the operator stands at 15 and the number at
        // 17.
        QTest::newRow("operator typo =>") << "Demo.altitude => 5" << "\"=>\"" << 15;
        QTest::newRow("single =") << "Demo.altitude = 5" << "\"=\"" << 15;
        QTest::newRow("word for operator") << "Demo.altitude gt 5" << "\"gt\"" << 15;
        QTest::newRow("number not a number") << "Demo.altitude > 1m" << "\"1m\"" << 17;
        QTest::newRow("bad hex") << "Demo.altitude > 0xZZ" << "\"0xZZ\"" << 17;
        QTest::newRow("hex too large") << "Demo.altitude > 0x10000000000000000" << "\"0x10000000000000000\"" << 17;
        QTest::newRow("nan") << "Demo.altitude > nan" << "\"nan\"" << 17;
        QTest::newRow("two operators") << "Demo.altitude > < 5" << "\"<\"" << 17;
        // "Demo.altitude > 5 " is 18 characters long, so the word after it stands at 19. In the
        // last row the second "and" stands at 23.
        QTest::newRow("trailing and") << "Demo.altitude > 5 and" << "trailing \"and\"" << 19;
        QTest::newRow("xor") << "Demo.altitude > 5 xor Demo.theta < 1" << "\"xor\"" << 19;
        QTest::newRow("missing and") << "Demo.altitude > 5 Demo.theta < 1" << "\"Demo.theta\"" << 19;
        QTest::newRow("operator first") << "> 5" << "\">\"" << 1;
        QTest::newRow("and and") << "Demo.altitude > 5 and and Demo.theta < 1" << "\"and\"" << 23;
    }
    void refusesBad()
    {
        QFETCH(QString, text);
        QFETCH(QString, word);
        QFETCH(int, position);
        ConditionError error;
        QVERIFY(!Condition::Parse(text.toStdString(), error).has_value());
        const QString message = QString::fromStdString(error.message);
        QVERIFY2(message.contains(word), qPrintable(message));
        // Every refusal is a single line that quotes the offending word.
        QVERIFY2(!message.contains('\n'), qPrintable(message));
        QCOMPARE(int(error.position), position);
    }

    // The whole language: every refusal with its message and position, and
    // the texts that are read, as a condition or as an expression.
    void messages_data()
    {
        QTest::addColumn<bool>("condition"); // else an expression
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::addColumn<int>("position");
        // These tails follow out-of-range messages. The bounds are the largest finite double and
        // the smallest positive subnormal double.
        const QString range = QStringLiteral(": numbers lie between -1.7976931348623157e308 and 1.7976931348623157e308");
        const QString small = QStringLiteral(": a number other than 0 is at least 4.9406564584124654e-324 in size");
        const QString keys = QStringLiteral(
            " (give a plot key such as Demo.altitude, or Link.packet, Link.missing, Link.gap, Link.rate)");
        const QString compare = QStringLiteral("(< <= > >= == !=) or \"changes\"");
        // 100,000 digits overflow a double. The message quotes only the first 60 characters and
        // then "...".
        const QByteArray digits(100000, '7');
        auto row = [](const char* name, bool condition, const QByteArray& text, const QString& message, int position) {
            QTest::newRow(name) << condition << text << message << position;
        };
        // Refusals a condition has always had, word for word.
        row("empty", true, "", "empty condition: give KEY OP NUMBER or KEY changes", 1);
        row("unknown operator", true, "Demo.altitude => 5", "unknown operator \"=>\" at character 15", 15);
        row("number missing", true, "Demo.altitude >", "a number is missing after \">\" at the end", 16);
        row("operator missing", true, "Demo.altitude", "an operator " + compare + " is missing after \"Demo.altitude\" at the end", 14);
        row("word for operator", true, "Demo.altitude gt 5", "expected an operator " + compare + ", found \"gt\" at character 15", 15);
        row("unknown key", true, "Demo.altitud > 5", "unknown key \"Demo.altitud\" at character 1" + keys, 1);
        row("not a number", true, "Demo.altitude > 1m",
            "expected a number (decimal, or hexadecimal with 0x), found \"1m\" at character 17", 17);
        row("nan", true, "Demo.altitude > nan",
            "expected a number (decimal, or hexadecimal with 0x), found \"nan\" at character 17", 17);
        row("trailing and", true, "Demo.altitude > 5 and", "a clause is missing after \"and\" at character 19: a trailing \"and\"", 19);
        // Numbers out of range say so, with the range.
        row("1e999", true, "Demo.altitude > 1e999", "number out of range, found \"1e999\" at character 17" + range, 17);
        row("-1e999", true, "Demo.altitude > -1e999", "number out of range, found \"-1e999\" at character 17" + range, 17);
        row("1e-999", true, "Demo.altitude > 1e-999", "number out of range, found \"1e-999\" at character 17" + small, 17);
        // 400 zeros before the 1 underflow to 0. The quote is "0." and 58 zeros, which makes 60
        // characters, and then "...".
        row("0.0...01", true, "Demo.altitude > 0." + QByteArray(400, '0') + "1",
            "number out of range, found \"0." + QString(58, '0') + "...\" at character 17" + small, 17);
        row("100,000 digits, quoted in part", true, "Demo.altitude > " + digits,
            "number out of range, found \"" + QString(60, '7') + "...\" at character 17" + range, 17);
        row("hex above 64 bits", true, "Demo.altitude > 0x10000000000000000",
            "number out of range, found \"0x10000000000000000\" at character 17: hexadecimal numbers go up to "
            "0xFFFFFFFFFFFFFFFF", 17);
        // Values exactly at the limits are accepted, with an empty message and position 0.
        row("smallest number", true, "Demo.altitude > 4.9406564584124654e-324", "", 0);
        row("largest number", true, "Demo.altitude > -1.7976931348623157e308", "", 0);
        // Characters that are no part of the language: named escaped, where they stand.
        row("control character behind a number", true, "Demo.altitude > 0\x01",
            "unexpected character \"\\x01\" at character 18", 18);
        row("escape sequence", true, "Demo.altitude > \x1b[31mRED", "unexpected character \"\\x1b\" at character 17", 17);
        // A byte that is not UTF-8 is shown as a hex escape. A valid UTF-8 letter is quoted as
        // written.
        row("byte that is not UTF-8", true, "Demo.altitude > 5 and \xff", "unexpected character \"\\xff\" at character 23", 23);
        row("UTF-8 letter", true, "Demo.altitude > 5 and \xc3\xa9", "unexpected character \"\xc3\xa9\" at character 23", 23);
        row("other sign", true, "Demo.altitude#2 > 5", "unexpected character \"#\" at character 14", 14);
        // The new forms.
        row("or, not, parentheses", true, "not (Demo.altitude > 5 or Demo.theta < 1) and Link.gap == 0", "", 0);
        row("arithmetic on both sides", true, "Demo.altitude > Altitude.altitude_vision + 50", "", 0);
        row("functions", true, "abs(Demo.theta) > 20000 and hypot(Demo.vx, Demo.vy) < max(1, 2, 3)", "", 0);
        row("changes of an expression", true, "Demo.altitude / 100 changes", "", 0);
        row("trailing or", true, "Demo.altitude > 5 or", "a clause is missing after \"or\" at character 19: a trailing \"or\"", 19);
        // The text is 25 characters long, so "at the end" is position 26.
        row("not at the end", true, "Demo.altitude > 5 and not", "a clause is missing after \"not\" at the end", 26);
        row("two comparisons in a row", true, "Demo.altitude > 5 > 3",
            "expected \"and\" or \"or\", found the operator \">\" at character 19", 19);
        row("missing and", true, "Demo.altitude > 5 Demo.theta < 1",
            "expected \"and\" or \"or\", found \"Demo.theta\" at character 19", 19);
        // The position is the end of the text, 19, while the message names the "(" at character 1
        // that is left open.
        row("unclosed", true, "(Demo.altitude > 5", "a \")\" is missing at the end, for the \"(\" at character 1", 19);
        row("unopened", true, "Demo.altitude > 5)", "a \")\" without its \"(\" at character 18", 18);
        row("inside parentheses", true, "(Demo.altitude > 5 Demo.theta)",
            "expected \"and\", \"or\" or \")\", found \"Demo.theta\" at character 20", 20);
        row("condition as a number", true, "(Demo.altitude > 5) > 1",
            "expected a number, found the condition \"(Demo.altitude > 5)\" at character 1", 1);
        row("condition in a sum", true, "1 + (Demo.altitude > 5) > 1",
            "expected a number, found the condition \"(Demo.altitude > 5)\" at character 5", 5);
        // A sum cannot stand as a clause, so "and" is read where a comparison operator should be.
        row("number joined by and", true, "Demo.altitude + 1 and Demo.theta > 1",
            "expected an operator " + compare + ", found \"and\" at character 19", 19);
        row("expression without operator", true, "abs(Demo.theta)",
            "an operator " + compare + " is missing after \"abs(Demo.theta)\" at the end", 16);
        row("operator in place of a value", true, "Demo.altitude * > 5",
            "expected a key or a number, found the operator \">\" at character 17", 17);
        row("keyword in place of a value", true, "Demo.altitude > 5 and and Demo.theta < 1",
            "expected a key or a number, found \"and\" at character 23", 23);
        row("function without parentheses", true, "abs Demo.theta > 5",
            "expected \"(\" after the function \"abs\", found \"Demo.theta\" at character 5", 5);
        row("one argument short", true, "hypot(Demo.vx) > 5",
            "the function \"hypot\" takes two arguments, found 1 at character 1", 1);
        row("min of one", true, "MIN(Demo.vx) > 5",
            "the function \"min\" takes two or more arguments, found 1 at character 1", 1);
        // The unclosed argument swallows the comparison, which is then refused as a condition
        // where a number is needed.
        row("argument list unclosed", true, "sqrt(Demo.vx > 5",
            "expected a number, found the condition \"Demo.vx > 5\" at character 6", 6);
        row("argument followed by a word", true, "atan2(Demo.vx Demo.vy) > 0",
            "expected an operator, \",\" or \")\", found \"Demo.vy\" at character 15", 15);
        row("unknown function", true, "log(Demo.vx) > 5",
            "unknown function \"log\" at character 1 (give abs, sqrt, sin, cos, hypot, atan2, min or max)", 1);
        row("value missing after a sign", true, "Demo.altitude > 5 -",
            "a key or a number is missing after \"-\" at the end", 20);
        // The 65th "(" would be the 65th level, so the parse stops at character 65. The next row
        // shows that 64 levels are still accepted.
        row("too deeply nested", true, QByteArray(65, '(') + "Demo.altitude > 1" + QByteArray(65, ')'),
            "too deeply nested at character 65: at most 64 levels of parentheses, signs, \"^\" and \"not\"", 65);
        row("64 levels", true, QByteArray(64, '(') + "Demo.altitude > 1" + QByteArray(64, ')'), "", 0);
        // Each leading minus sign adds a level, so the 65th of the 100 signs is refused.
        row("signs nested", true, QByteArray(100, '-') + "Demo.altitude > 1",
            "too deeply nested at character 65: at most 64 levels of parentheses, signs, \"^\" and \"not\"", 65);
        // Expressions: a number, never a truth.
        row("expression", false, "hypot(Demo.vx, Demo.vy) * 3.6 - -2^2", "", 0);
        row("a key alone", false, "Link.rate", "", 0);
        // A single blank gives position 2, one past the end.
        row("empty expression", false, " ",
            "empty expression: give a key, a number or a formula such as abs(Demo.theta)", 2);
        row("condition for an expression", false, "Demo.altitude > 5",
            "expected a number, found the condition \"Demo.altitude > 5\" at character 1", 1);
        // In an expression the expected operators are the arithmetic ones, not the comparisons.
        row("two values", false, "Demo.altitude 5", "expected an operator (+ - * / ^), found \"5\" at character 15", 15);
        row("expression cut short", false, "abs(", "a key or a number is missing after \"(\" at the end", 5);
    }
    void messages()
    {
        QFETCH(bool, condition);
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QFETCH(int, position);
        const std::string t = text.toStdString();
        ConditionError error;
        const bool accepted = condition ? Condition::Parse(t, error).has_value() : Expression::Parse(t, error).has_value();
        // The message is compared word for word. An accepted text must leave the message empty and
        // the position 0.
        QCOMPARE(QString::fromStdString(error.message), message);
        QCOMPARE(accepted, message.isEmpty());
        QCOMPARE(int(error.position), position);
    }

    // What a condition tells of itself: its comparisons as written, the
    // records it reads, and whether it needs the link counts.
    void describesItself()
    {
        ConditionError error;
        const std::optional<Condition> c =
            Condition::Parse("abs(Demo.theta) > 20000 or Demo.altitude > Altitude.altitude_vision + 50", error);
        QVERIFY2(c, error.message.c_str());
        QCOMPARE(int(c->clauses().size()), 2);
        const ConditionClause& a = c->clauses()[0];
        // A side that is not a bare key is kept as its written text, with neither field nor link
        // set.
        QCOMPARE(QString::fromStdString(a.key), QStringLiteral("abs(Demo.theta)"));
        QVERIFY(!a.field && !a.link);
        QCOMPARE(a.number, 20000.0);
        const ConditionClause& b = c->clauses()[1];
        QCOMPARE(b.field, FindPlotField("Demo.altitude"));
        // The number is NaN here because the right side reads a record and is not a constant.
        QVERIFY(std::isnan(b.number)); // not a constant
        // The mask ORs the bit of each record tag read on either side. Keys that are functions of
        // a field still count.
        QCOMPARE(c->recordMask(), RecordBit(FindPlotField("Demo.altitude")->tag) |
                                      RecordBit(FindPlotField("Altitude.altitude_vision")->tag));
        QVERIFY(!c->usesLink());

        const std::optional<Expression> e = Expression::Parse("Link.gap * 2 + Raw_meas.raw_accs_0", error);
        QVERIFY2(e, error.message.c_str());
        QCOMPARE(QString::fromStdString(e->text()), QStringLiteral("Link.gap * 2 + Raw_meas.raw_accs_0"));
        QVERIFY(e->usesLink());
        // A Link key adds no record bit; it only sets usesLink.
        QCOMPARE(e->recordMask(), RecordBit(FindPlotField("Raw_meas.raw_accs_0")->tag));
        // Constants are worked out once: a constant expression is one step.
        const std::optional<Expression> k = Expression::Parse("-(2 ^ 3 ^ 2) / max(4, 8, sqrt(16))", error);
        QVERIFY2(k, error.message.c_str());
        QCOMPARE(int(k->program().steps.size()), 1);
        QCOMPARE(k->evaluate(NavdataState{}), -64.0);
    }

    // Expressions evaluated on one record: arithmetic as written, NaN where
    // the value is undefined.
    void evaluatesExpressions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        // Rows holding NaN are checked with isnan below, because NaN never equals itself.
        const double nan = std::nan("");
        QTest::newRow("key") << "Demo.altitude" << 1500.0;
        QTest::newRow("scaled") << "Demo.altitude * 0.001" << 1.5;
        // Worked with the state set in evaluatesExpressions: altitude 1500, theta -3.5, phi NaN,
        // psi 0, vx 3, vy 4, ctrl_state 0x30000, missing 5, rate 200.
        QTest::newRow("minus a key") << "-Demo.theta" << 3.5;
        QTest::newRow("no blanks around minus") << "Demo.altitude-5" << 1495.0;
        QTest::newRow("minus a negative") << "Demo.altitude - -5" << 1505.0;
        // Evaluated left to right: 100 / 10 is 10, divided by 5 is 2, minus 1 and 1 gives 0.
        QTest::newRow("left to right") << "100 / 10 / 5 - 1 - 1" << 0.0;
        QTest::newRow("product before sum") << "1 + 2 * Demo.vy" << 9.0;
        QTest::newRow("parentheses") << "(1 + 2) * Demo.vy" << 12.0;
        QTest::newRow("power right to left") << "2^3^2" << 512.0;
        // The power binds before the sign: -(3^2) is -9, not 9.
        QTest::newRow("power before sign") << "-Demo.vx^2" << -9.0;
        QTest::newRow("power before a written sign") << "-2^2" << -4.0;
        QTest::newRow("negative exponent") << "Demo.vy^-1" << 0.25;
        QTest::newRow("hex") << "0x10 + Demo.vx" << 19.0;
        QTest::newRow("hypot") << "hypot(Demo.vx, Demo.vy)" << 5.0;
        QTest::newRow("atan2") << "atan2(Demo.vy, Demo.vx)" << std::atan2(4.0, 3.0);
        QTest::newRow("sin, cos") << "sin(Demo.vx) + cos(Demo.vx)" << std::sin(3.0) + std::cos(3.0);
        // -3.5 * -2 is 7, abs gives 7, plus 2 is 9, and its root is 3.
        QTest::newRow("abs, sqrt") << "sqrt(abs(Demo.theta * -2) + 2)" << 3.0;
        QTest::newRow("min of three") << "min(Demo.vx, Demo.vy, 2)" << 2.0;
        QTest::newRow("max in capitals") << "MAX(Demo.vx, Demo.vy)" << 4.0;
        QTest::newRow("link key") << "Link.missing + Link.rate" << 205.0;
        QTest::newRow("unsigned field") << "Demo.ctrl_state / 0x10000" << 3.0;
        // 1500 / (3 - 3) must give NaN, not infinity. The same holds for 0 ^ -1 below.
        QTest::newRow("divided by 0") << "Demo.altitude / (Demo.vx - 3)" << nan;
        QTest::newRow("0 divided by 0") << "0 / Demo.psi" << nan;
        QTest::newRow("root of a negative") << "sqrt(Demo.theta)" << nan;
        QTest::newRow("0 to a negative power") << "Demo.psi ^ -1" << nan;
        QTest::newRow("NaN key") << "Demo.phi + 1" << nan;
        // NaN in min or max gives NaN in either position. A NaN argument is not dropped.
        QTest::newRow("NaN in min") << "min(1, Demo.phi)" << nan;
        QTest::newRow("NaN in max") << "max(Demo.phi, 1)" << nan;
    }
    void evaluatesExpressions()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        NavdataState s{};
        s.Demo.altitude = 1500;
        s.Demo.theta = -3.5f;
        s.Demo.phi = NAN;
        s.Demo.psi = 0.0f;
        s.Demo.vx = 3.0f;
        s.Demo.vy = 4.0f;
        s.Demo.ctrl_state = 0x30000;
        LinkValues link;
        link.missing = 5;
        link.rate = 200;
        ExpressionError error;
        const std::optional<Expression> e = Expression::Parse(text.toStdString(), error);
        QVERIFY2(e, error.message.c_str());
        // The link values are passed alongside the record, so Link keys read missing and rate from
        // here.
        const double got = e->evaluate(s, link);
        if (std::isnan(value))
            QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
        else
            QCOMPARE(got, value);
    }

    void evaluates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("matches"); // records where it holds
        // Altitudes 0, 500, 1000, 1500, 1500, 900 reach 1000 at records 2, 3 and 4.
        QTest::newRow("threshold") << "Demo.altitude >= 1000" << QList<int>{2, 3, 4};
        QTest::newRow("equal") << "Demo.altitude == 1500" << QList<int>{3, 4};
        QTest::newRow("not equal") << "Demo.altitude != 1500" << QList<int>{0, 1, 2, 5};
        QTest::newRow("hex") << "Demo.ctrl_state == 0x30000" << QList<int>{2, 3};
        // ctrl_state steps from 0x20000 to 0x30000 at record 2 and to 0x50000 at record 4. Record
        // 0 has nothing before it to compare with.
        QTest::newRow("changes, never the first") << "Demo.ctrl_state changes" << QList<int>{2, 4};
        // theta goes 0, 0.5, 0.5, -1, NaN, NaN. It changes at 1 and 3, and from -1 to NaN at 4.
        // Record 5, NaN after NaN, is not a change.
        QTest::newRow("changes of a float, NaN to NaN is none") << "Demo.theta changes" << QList<int>{1, 3, 4};
        QTest::newRow("NaN compares false") << "Demo.theta < 100" << QList<int>{0, 1, 2, 3};
        // NaN != 0 holds, so records 4 and 5 match, while record 0 with theta 0 does not.
        QTest::newRow("NaN is not equal") << "Demo.theta != 0" << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("and") << "Demo.altitude > 100 and Demo.theta >= 0.5" << QList<int>{1, 2};
        // Every clause sees every record: a "changes" behind a false clause
        // still compares with the record right in front.
        QTest::newRow("and with changes") << "Demo.altitude > 600 and Demo.ctrl_state changes" << QList<int>{2, 4};
        // missing goes 0, 0, 2, 2, 5, 5. It exceeds 1 from record 2 on and changes at 2 and 4.
        QTest::newRow("link key") << "Link.missing > 1 and Link.missing changes" << QList<int>{2, 4};
        QTest::newRow("never") << "Demo.altitude < -1" << QList<int>{};
        QTest::newRow("or") << "Demo.altitude > 1200 or Demo.altitude < 100" << QList<int>{0, 3, 4};
        // "not" negates the whole comparison, giving the complement of the threshold row's {2, 3,
        // 4}.
        QTest::newRow("not") << "not Demo.altitude >= 1000" << QList<int>{0, 1, 5};
        QTest::newRow("and binds closer than or")
            << "Demo.altitude == 0 and Demo.theta == 1 or Demo.altitude == 900" << QList<int>{5};
        QTest::newRow("parentheses and not")
            << "(Demo.altitude > 100 or Demo.theta < 0) and not Demo.ctrl_state == 0x50000" << QList<int>{1, 2, 3};
        // theta * 1000 + 400 is 400, 900, 900, -600, NaN, NaN. Altitude exceeds it only at records
        // 2 and 3, and a NaN side never compares true.
        QTest::newRow("expressions on both sides") << "Demo.altitude > Demo.theta * 1000 + 400" << QList<int>{2, 3};
        QTest::newRow("function") << "abs(Demo.theta) >= 0.5" << QList<int>{1, 2, 3};
        // altitude / 500 is 0, 1, 2, 3, 3, 1.8, so it changes at records 1, 2, 3 and 5.
        QTest::newRow("changes of an expression") << "Demo.altitude / 500 changes" << QList<int>{1, 2, 3, 5};
        QTest::newRow("or with changes") << "Demo.altitude > 1000 or Demo.ctrl_state changes" << QList<int>{2, 3, 4};
        QTest::newRow("link arithmetic") << "Link.missing * 2 == 4" << QList<int>{2, 3};
    }
    void evaluates()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, matches);
        ConditionError error;
        std::optional<Condition> c = Condition::Parse(text.toStdString(), error);
        QVERIFY2(c.has_value(), error.message.c_str());
        // The second pass must repeat the first. Without restart, record 0 would compare with
        // record 5 and count as a change, for example 0x50000 to 0x20000.
        for (int pass = 0; pass < 2; ++pass) { // restart() forgets the previous record
            QList<int> got;
            for (int k = 0; k < int(std::size(kRecords)); ++k) {
                LinkValues link;
                // Only missing is given per record; the other link values keep their defaults.
                link.missing = kRecords[k].missing;
                if (c->evaluate(State(kRecords[k]), link))
                    got.push_back(k);
            }
            QCOMPARE(got, matches);
            c->restart();
        }
    }

    // The search over a stream: every record from the first is evaluated,
    // matches at or after `from` reported in order, with their times.
    void findsRecords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<QList<int>>("matches");
        QTest::newRow("threshold") << "Demo.altitude >= 1000" << 0 << QList<int>{2, 3, 4};
        QTest::newRow("from 3") << "Demo.altitude >= 1000" << 3 << QList<int>{3, 4};
        // Searching from record 2 still evaluates records 0 and 1. Record 2's "changes" therefore
        // compares with record 1 and matches.
        QTest::newRow("changes at from compares with the record in front") << "Demo.ctrl_state changes" << 2
                                                                           << QList<int>{2, 4};
        // Only record 2 follows a jump in the packet number, from 2 to 5.
        QTest::newRow("link gap") << "Link.gap > 0" << 0 << QList<int>{2};
        // Record 3's packet carries the number 7 that the untimed packet in front of it also
        // carries.
        QTest::newRow("untimed packet in front of record 3 counted") << "Link.packet == 7" << 0 << QList<int>{3};
        QTest::newRow("none") << "Demo.altitude > 5000" << 0 << QList<int>{};
    }
    void findsRecords()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(QList<int>, matches);
        ConditionError error;
        std::optional<Condition> c = Condition::Parse(text.toStdString(), error);
        QVERIFY2(c.has_value(), error.message.c_str());
        const std::vector<uint8_t> s = Stream(kRecords);
        QList<int> got;
        std::size_t lastProgress = 0;
        // The nullptr is the cancel flag left unset, as findStopsAndCancels shows.
        const FindEnd end = FindRecords(
            s, *c, from,
            [&](const FindMatch& m) {
                got.push_back(m.record);
                // Returning false stops the search, so a match with the wrong time would end it as
                // Stopped and fail the check on end.
                return m.time == double(m.record + 1);
            },
            nullptr, [&](std::size_t done) { lastProgress = done; }, 64);
        QCOMPARE(end, FindEnd::Searched);
        QCOMPARE(got, matches);
        // The last progress report must cover the whole stream.
        QCOMPARE(lastProgress, s.size());

        // The same search over the stream read from a file, in chunks that
        // cut packets and packet numbers apart.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("find.navdata"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(reinterpret_cast<const char*>(s.data()), qint64(s.size())), qint64(s.size()));
        }
        std::string openError;
        const std::shared_ptr<StreamFile> file = StreamFile::Open(path.toStdString(), openError);
        QVERIFY2(file, openError.c_str());
        // Chunks of 1 and 5 bytes split packets and their header fields across reads. 4096 holds
        // the whole stream in one chunk.
        for (const std::size_t chunk : {std::size_t(1), std::size_t(5), std::size_t(4096)}) {
            StreamReader reader(file, chunk);
            QList<int> onDemand;
            int64_t progressed = 0;
            QCOMPARE(FindRecords(
                         reader, *c, from,
                         [&](const FindMatch& m) {
                             onDemand.push_back(m.record);
                             return m.time == double(m.record + 1);
                         },
                         nullptr, [&](int64_t done) { progressed = done; }, 64),
                     FindEnd::Searched);
            QCOMPARE(onDemand, matches);
            // The reader reports progress as an int64_t byte count, which must also reach the
            // stream's size.
            QCOMPARE(progressed, int64_t(s.size()));
        }
    }

    void findStopsAndCancels()
    {
        ConditionError error;
        // Every record has an altitude of at least 0, so every record from `from` matches.
        std::optional<Condition> c = Condition::Parse("Demo.altitude >= 0", error);
        const std::vector<uint8_t> s = Stream(kRecords);
        int calls = 0;
        // From record 1 the callback continues after record 1 and returns false at record 2. The
        // result is two calls and Stopped.
        QCOMPARE(FindRecords(s, *c, 1, [&](const FindMatch& m) { ++calls; return m.record < 2; }), FindEnd::Stopped);
        QCOMPARE(calls, 2);
        std::atomic<bool> cancel{true};
        calls = 0;
        // With the flag already set, the search ends as Cancelled before reporting any match.
        QCOMPARE(FindRecords(s, *c, 0, [&](const FindMatch&) { ++calls; return true; }, &cancel), FindEnd::Cancelled);
        QCOMPARE(calls, 0);
    }
};

KESTRIX_APPLESS_TEST(TestCondition)
#include "test_condition.moc"
