// main() of the test programs that hold several QtTest classes (suite_main.h).
#include "suite_main.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kestrix::test {

namespace {

// The environment variable that hands the chosen class on to child processes started with this
// environment.
constexpr const char* kClassVariable = "KESTRIX_TEST_CLASS";

// A function-local static, so registrations made during other files' static initialisation find
// the map built whatever the initialisation order.
std::map<std::string, SuiteRun>& Suites()
{
    static std::map<std::string, SuiteRun> suites;
    return suites;
}

// Prints the problem, the usage line and every registered class in name order, then returns exit
// code 2.
int Usage(const char* program, const char* problem)
{
    std::fprintf(stderr, "%s: %s\nusage: %s CLASS [QtTest options and test functions]\nclasses:\n",
                 program, problem, program);
    for (const auto& [name, run] : Suites()) {
        std::fprintf(stderr, "  %s\n", name.c_str());
    }
    return 2;
}

} // namespace

// Returns true so the registration macro can initialise a namespace-scope bool with it. A class
// name registered twice aborts the program.
bool RegisterSuite(const char* className, SuiteRun run)
{
    const bool added = Suites().emplace(className, run).second;
    if (!added) {
        std::fprintf(stderr, "test class %s registered twice\n", className);
        std::abort();
    }
    return true;
}

// Takes every "--except" and its comma-separated value out of the arguments and keeps the rest in
// order for QtTest.
int Exec(QObject* test, int argc, char** argv)
{
    std::vector<QByteArray> except;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // A trailing "--except" with no value is not consumed and goes to QtTest as written.
        if (std::strcmp(argv[i], "--except") == 0 && i + 1 < argc) {
            for (const QByteArray& name : QByteArray(argv[++i]).split(',')) {
                except.push_back(name);
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    // With nothing excluded, QtTest gets the original arguments unchanged.
    if (except.empty()) {
        return QTest::qExec(test, argc, argv);
    }
    // QtTest's test functions: the private slots without arguments, apart
    // from the fixture's and the data functions.
    std::vector<QByteArray> names;
    const QMetaObject* meta = test->metaObject();
    // Starting at methodOffset skips QObject's own methods and looks only at those the test class
    // declares.
    for (int m = meta->methodOffset(); m < meta->methodCount(); ++m) {
        const QMetaMethod method = meta->method(m);
        const QByteArray name = method.name();
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private ||
            method.parameterCount() != 0 || name.endsWith("_data") || name == "init" || name == "cleanup" ||
            name == "initTestCase" || name == "cleanupTestCase" ||
            std::find(except.begin(), except.end(), name) != except.end()) {
            continue;
        }
        names.push_back(name);
    }
    // The pointers go into `names`' buffers. `names` is neither resized nor destroyed before qExec
    // returns, so they stay valid.
    for (QByteArray& name : names) {
        args.push_back(name.data());
    }
    // The included functions follow any other arguments as explicit function names.
    return QTest::qExec(test, int(args.size()), args.data());
}

} // namespace kestrix::test

int main(int argc, char** argv)
{
    using namespace kestrix::test;
    const char* program = argc > 0 ? argv[0] : "test";
    // --list is recognised only as the first argument.
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& [name, run] : Suites()) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    std::vector<char*> args(argv, argv + argc);
    std::string chosen;
    // An argument naming a registered class wins; otherwise the class inherited through the
    // environment is used.
    if (argc > 1 && Suites().count(argv[1]) != 0) {
        chosen = argv[1];
        // The class name is removed so QtTest sees only its own arguments.
        args.erase(args.begin() + 1);
    } else if (const char* inherited = std::getenv(kClassVariable)) {
        chosen = inherited;
    }
    const auto it = Suites().find(chosen);
    if (it == Suites().end()) {
        return Usage(program, chosen.empty() ? "no test class given" : "no such test class");
    }
    ::setenv(kClassVariable, chosen.c_str(), 1);
    int count = int(args.size());
    // The argv convention needs a null terminator, which `count` leaves out.
    args.push_back(nullptr);
    return it->second(count, args.data());
}
