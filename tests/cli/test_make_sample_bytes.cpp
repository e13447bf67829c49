// kestrix_make_sample writes the same bytes for the same arguments, on every
// build: the streams below are pinned by their SHA-256. Tests, benchmarks and
// recordings made from a sample rely on its exact content, so a change here
// is a change of the generator, never of how it writes its packets.
#include "suite_main.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// --packets 3000 --seed 1, the sample every build writes.
const QByteArray kBuildSampleSha256 = "475d5d95d588380a27f8944190e427d45c537076822ffca1d6c80f3237625718";
} // namespace

class TestMakeSampleBytes : public QObject {
    Q_OBJECT
private slots:
    void pinnedStreams_data()
    {
        QTest::addColumn<QStringList>("args"); // behind OUT
        QTest::addColumn<QByteArray>("sha256");
        QTest::newRow("the build's sample") << QStringList{"--packets", "3000", "--seed", "1"}
                                            << kBuildSampleSha256;
        QTest::newRow("another seed") << QStringList{"--packets", "1000", "--seed", "3"}
                                      << QByteArray("38eb02b865703148835b278cd45c0efeb8f7ea6b760907e6bf347311b5cdfed5");
        QTest::newRow("hostile") << QStringList{"--packets", "1000", "--seed", "3", "--hostile"}
                                 << QByteArray("2c0095f453521123abe8c49da2017f2b2ae27f8db2a5978da995b51903e850fa");
        QTest::newRow("hostile, longer") << QStringList{"--packets", "3000", "--seed", "2", "--hostile"}
                                         << QByteArray("a08105f18632f27244a4a7682e1dbdf27a7efd8cf9f26ca876096bd033f132f0");
    }

    void pinnedStreams()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, sha256);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("sample.navdata"));
        QProcess p;
        p.start(QStringLiteral(KESTRIX_MAKE_SAMPLE_EXE), QStringList{out} + args);
        QVERIFY(p.waitForStarted(10000));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex(), sha256);
    }

    void buildSample()
    {
        QFile f(QStringLiteral(KESTRIX_SAMPLE_STREAM));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex(),
                 kBuildSampleSha256);
    }
};

KESTRIX_APPLESS_TEST(TestMakeSampleBytes)
#include "test_make_sample_bytes.moc"
