// The command-line reader both programs share: where an option's value comes
// from, what is an option at all, and which of several faults is told first.
#include "command_line.h"

#include "suite_main.h"

#include <QtTest>

#include <string>
#include <vector>

using namespace kestrix;

namespace {

using Kind = CommandLine::Stop::Kind;

// What a reading gave: the stop ("" when all was taken) as KIND:TEXT, the
// values taken in order as NAME=VALUE, and the positional arguments.
struct Reading {
    QString stop;
    QStringList taken;
    QStringList positional;
};

QString KindName(Kind k)
{
    switch (k) {
    case Kind::UnknownOption:
        return "unknown";
    case Kind::UnexpectedArgument:
        return "unexpected";
    case Kind::MissingValue:
        return "missing";
    case Kind::BadValue:
        return "bad";
    case Kind::Switch:
        return "switch";
    }
    return "?";
}

// A command line with a switch --json, a stopping switch --help, and options
// --from and --to whose values are refused when they are "x".
Reading Read(CommandLine::Style style, const QStringList& args)
{
    CommandLine line(style);
    Reading r;
    line.flag("--json", [&r] { r.taken << "--json"; });
    line.stopAt("--help");
    for (const std::string name : {"--from", "--to"})
        line.option(name, [&r, name](const std::string& v) -> std::string {
            if (v == "x")
                return name + " refuses x";
            r.taken << QString::fromStdString(name + "=" + v);
            return "";
        });
    line.alias("-j", "--json");
    std::vector<std::string> v;
    for (const QString& a : args)
        v.push_back(a.toStdString());
    if (const auto stop = line.read(v))
        r.stop = KindName(stop->kind) + ":" + QString::fromStdString(stop->text);
    for (const std::string& p : line.positional())
        r.positional << QString::fromStdString(p);
    return r;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void reads_data()
    {
        QTest::addColumn<bool>("joined");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QStringList>("positional");
        const QStringList none;
        // Values: the next argument whatever it holds, every time given.
        QTest::newRow("values and a switch") << false << QStringList{"f", "--from", "1", "--json", "--to", "2"} << ""
                                             << QStringList{"--from=1", "--json", "--to=2"} << QStringList{"f"};
        QTest::newRow("value that looks like an option")
            << false << QStringList{"--from", "--to=3", "--to", "-inf"} << "" << QStringList{"--from=--to=3", "--to=-inf"}
            << none;
        QTest::newRow("given twice") << false << QStringList{"--from", "1", "--from", "2", "--json", "--json"} << ""
                                     << QStringList{"--from=1", "--from=2", "--json", "--json"} << none;
        // Positional: anything not beginning with --, and all behind --.
        QTest::newRow("single dash is positional")
            << false << QStringList{"-", "-Demo.vz > 3", "-1", "--from", "1"} << "" << QStringList{"--from=1"}
            << QStringList{"-", "-Demo.vz > 3", "-1"};
        QTest::newRow("-- ends the options") << false << QStringList{"a", "--", "--json", "--from", "--"} << "" << none
                                             << QStringList{"a", "--json", "--from", "--"};
        // --NAME=VALUE is no form here: an unknown option, as written.
        QTest::newRow("separate: = form unknown") << false << QStringList{"--from=3"} << "unknown:--from=3" << none << none;
        QTest::newRow("separate: switch with =") << false << QStringList{"--json=1"} << "unknown:--json=1" << none << none;
        QTest::newRow("unknown option") << false << QStringList{"--bogus", "1"} << "unknown:--bogus" << none
                                        << QStringList{"1"};
        QTest::newRow("missing value") << false << QStringList{"f", "--to"} << "missing:--to" << none << QStringList{"f"};
        QTest::newRow("bad value") << false << QStringList{"--from", "x", "--to", "1"} << "bad:--from refuses x" << none
                                   << none;
        // The first fault in the order given is told.
        QTest::newRow("unknown before bad") << false << QStringList{"--bogus", "--from", "x"} << "unknown:--bogus"
                                            << none << none;
        QTest::newRow("bad before unknown") << false << QStringList{"--from", "x", "--bogus"} << "bad:--from refuses x"
                                            << none << none;
        QTest::newRow("unknown before missing") << false << QStringList{"--x=1", "--from"} << "unknown:--x=1" << none
                                                << none;
        QTest::newRow("stop where it stands") << false << QStringList{"--help", "--bogus"} << "switch:--help" << none
                                              << none;
        QTest::newRow("unknown before stop") << false << QStringList{"--bogus", "--help"} << "unknown:--bogus" << none
                                             << none;
        // Joined: --NAME=VALUE gives a value, an empty one too; there are no
        // positional arguments.
        QTest::newRow("joined: = form") << true << QStringList{"--from=a=b", "--to="} << ""
                                        << QStringList{"--from=a=b", "--to="} << none;
        QTest::newRow("joined: = value refused") << true << QStringList{"--from=x"} << "bad:--from refuses x" << none
                                                 << none;
        QTest::newRow("joined: switch with =") << true << QStringList{"--json=1"} << "unknown:--json=1" << none << none;
        QTest::newRow("joined: stray argument") << true << QStringList{"--json", "fast"} << "unexpected:fast"
                                                << QStringList{"--json"} << none;
        QTest::newRow("joined: single dash") << true << QStringList{"-x"} << "unexpected:-x" << none << none;
        QTest::newRow("joined: --") << true << QStringList{"--", "--json"} << "unknown:--" << none << none;
        QTest::newRow("joined: alias whole") << true << QStringList{"-j"} << "" << QStringList{"--json"} << none;
        QTest::newRow("joined: alias not combined") << true << QStringList{"-jx"} << "unexpected:-jx" << none << none;
    }
    void reads()
    {
        QFETCH(bool, joined);
        QFETCH(QStringList, args);
        QFETCH(QString, stop);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, positional);
        const Reading r = Read(joined ? CommandLine::Style::Joined : CommandLine::Style::Separate, args);
        QCOMPARE(r.stop, stop);
        QCOMPARE(r.taken, taken);
        QCOMPARE(r.positional, positional);
    }
};

KESTRIX_APPLESS_TEST(TestCommandLine)
#include "test_command_line.moc"
