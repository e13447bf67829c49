// The command lines of kestrix_navdata and kestrix_sim, read by CLI11.
//
// Both programs name their options in full ("--json", "--rate 200"). What is
// an option and where its value goes is the same in both, and kept here so
// that their messages stay as they are written:
//  - an option's value is the next argument, whatever it holds ("--time -3",
//    "--multiplier --key=2");
//  - Style::Separate (kestrix_navdata): "--NAME=VALUE" is no form of an
//    option (it is an unknown option, whole); "--" ends the options, and an
//    argument that does not begin with "--" is positional;
//  - Style::Joined (kestrix_sim): "--NAME=VALUE" gives a value too, an empty
//    one included; every argument that does not begin with "--" is
//    unexpected, and so is "--".
// The first thing wrong, in the order of the arguments, is what is reported;
// a switch that stops the reading (--help) stops it where it stands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrix {

class CommandLine {
public:
    enum class Style { Separate, Joined };

    // Why the reading ended before the last argument was taken.
    struct Stop {
        enum class Kind {
            UnknownOption,      // `text`: the argument as given
            UnexpectedArgument, // `text`: the argument as given
            MissingValue,       // `text`: the option's name
            BadValue,           // `text`: the refusal of the option's taker
            Switch,             // `text`: the name of a stopping switch
        };
        Kind kind;
        std::string text;
    };

    explicit CommandLine(Style style);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // A switch that takes no value; `given` runs each time it is met.
    void flag(const std::string& name, std::function<void()> given);
    // A switch that ends the reading where it stands (Stop::Kind::Switch).
    void stopAt(const std::string& name);
    // An option with a value. `take` checks and keeps it: it returns the
    // refusal of a value it does not take, or an empty text.
    void option(const std::string& name, std::function<std::string(const std::string&)> take);
    // `alias` (such as -h) given whole stands for the option `name`.
    void alias(const std::string& alias, const std::string& name);

    // Reads `args` (without the program's name, nor the command's); nullopt
    // when all of them were taken.
    std::optional<Stop> read(std::span<const std::string> args);

    // Style::Separate: the positional arguments, in order.
    const std::vector<std::string>& positional() const;

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace kestrix
