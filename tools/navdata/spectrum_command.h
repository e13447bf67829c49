// kestrix_navdata spectrum: the power spectral density of one plot key.
//
//   kestrix_navdata spectrum FILE KEY [--from T] [--to T] [--segment N]
//                            [--amplitude] [--db] [--peaks K] [--json]
//
// The series is the one csv prints for KEY (a point for every packet once
// the Time option has been seen), read in one walk of the file; its points
// from T to T seconds go to the core's SeriesSpectrum, the function the Graph
// window calls, so the figures are the window's.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>

namespace kestrix {

// Runs spectrum; `args` are the arguments behind the command's name. Output
// and exit codes as the other commands (cli.h).
int RunSpectrumCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                       std::size_t readChunk);

} // namespace kestrix
