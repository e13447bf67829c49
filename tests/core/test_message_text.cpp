// Input quoted in messages: control characters and broken UTF-8 never reach
// the terminal raw, everything printable stays readable.
#include "kestrix/message_text.h"

#include "suite_main.h"

#include <QtTest>

#include <string>

using namespace kestrix;

// Each row pairs raw input with the exact expected output: wrapped in double quotes, with control
// characters and bytes of invalid UTF-8 written as lowercase \xNN escapes.
class TestMessageText : public QObject {
    Q_OBJECT

private slots:
    void quoted_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("quoted");
        QTest::newRow("plain") << QByteArray("Demo.altitude") << QByteArray("\"Demo.altitude\"");
        QTest::newRow("escape sequence") << QByteArray("\x1b[31mRED") << QByteArray("\"\\x1b[31mRED\"");
        QTest::newRow("SOH") << QByteArray("0\x01") << QByteArray("\"0\\x01\"");
        QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("\"a\\x7f\"");
        // A quote and a backslash each get a backslash in front, so the closing quote cannot be
        // mistaken.
        QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("valid UTF-8 kept") << QByteArray("h\xc3\xb6he \xe2\x82\xac \xf0\x9f\x9a\x81")
                                          << QByteArray("\"h\xc3\xb6he \xe2\x82\xac \xf0\x9f\x9a\x81\"");
        // U+009B is well-formed UTF-8 but a C1 control, so both of its bytes are escaped.
        QTest::newRow("C1 control (U+009B)") << QByteArray("\xc2\x9b") << QByteArray("\"\\xc2\\x9b\"");
        QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << QByteArray("\"a\\x80z\"");
        // A rejected multi-byte sequence is escaped byte by byte, as here and in the surrogate,
        // cut-short and past-U+10FFFF rows.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\"\\xc0\\xaf\"");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\"\\xed\\xa0\\x80\"");
        QTest::newRow("cut short at the end") << QByteArray("\xe2\x82") << QByteArray("\"\\xe2\\x82\"");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                       << QByteArray("\"\\xf4\\x90\\x80\\x80\"");
        // The length of 3 keeps the NUL; without it the QByteArray would stop at "a".
        QTest::newRow("NUL inside") << QByteArray("a\0b", 3) << QByteArray("\"a\\x00b\"");
    }
    void quoted()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, quoted);
        // Built from data and size, so an embedded NUL reaches the function.
        const std::string out = QuotedForMessage(std::string_view(input.constData(), std::size_t(input.size())));
        QCOMPARE(QByteArray::fromStdString(out), quoted);
    }
};

KESTRIX_APPLESS_TEST(TestMessageText)
#include "test_message_text.moc"
