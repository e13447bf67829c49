// Small helpers the simulator suites share.
#pragma once

#include "sim_options.h"

#include <QStringList>

#include <string>
#include <vector>

namespace kestrix::sim::test {

// Packed record fields may sit at odd addresses: compare copies, never
// references to them.
template <class T>
T val(T v)
{
    return v;
}

// The simulator's options parsed from `args` (the program name put in front).
inline bool Parse(const QStringList& args, SimOptions& o, std::string& error)
{
    std::vector<std::string> store{"kestrix_sim"};
    for (const QString& a : args)
        store.push_back(a.toStdString());
    std::vector<const char*> argv;
    for (const std::string& s : store)
        argv.push_back(s.c_str());
    return ParseSimOptions(int(argv.size()), argv.data(), o, error);
}

} // namespace kestrix::sim::test
