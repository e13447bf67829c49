#include "command_line.h"

#include <CLI/CLI.hpp>

#include <map>
#include <set>
#include <string_view>

namespace kestrix {

namespace {

// "--NAME=VALUE" where no option takes a value that way stands in CLI11's
// arguments as this prefix and its index: CLI11 would otherwise split it and
// take it. It is an unknown option to CLI11, and is given back as written.
constexpr std::string_view kStandIn = "--=";

struct Stopped {
    CommandLine::Stop stop;
};

} // namespace

struct CommandLine::Parser {
    explicit Parser(Style s) : style(s)
    {
        app.set_help_flag(); // each program prints its own text
        app.allow_extras();  // unknown options are told in their place
    }

    // CLI11's arguments for `args`: values paired with their options,
    // positional arguments (Style::Separate) kept apart.
    std::vector<std::string> arguments(std::span<const std::string> args)
    {
        std::vector<std::string> out;
        bool optionsEnded = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (style == Style::Separate && (optionsEnded || !a.starts_with("--"))) {
                positional.push_back(a);
                continue;
            }
            if (style == Style::Separate && a == "--") {
                optionsEnded = true;
                continue;
            }
            if (const auto alias = aliases.find(a); alias != aliases.end()) {
                out.push_back(alias->second);
                continue;
            }
            const std::size_t eq = a.find('=');
            if (a.starts_with("--") && eq != std::string::npos) {
                if (style == Style::Joined && valued.contains(a.substr(0, eq))) {
                    out.push_back(a.substr(0, eq));
                    out.push_back(a.substr(eq + 1));
                } else {
                    out.push_back(std::string(kStandIn) + std::to_string(i));
                }
                continue;
            }
            out.push_back(a);
            if (valued.contains(a) && i + 1 < args.size())
                out.push_back(args[++i]);
        }
        return out;
    }

    // The first argument CLI11 did not take, as given.
    std::optional<Stop> firstUntaken(std::span<const std::string> args) const
    {
        const std::vector<std::string> untaken = app.remaining();
        if (untaken.empty())
            return std::nullopt;
        std::string a = untaken.front();
        if (a.starts_with(kStandIn) && a.size() > kStandIn.size())
            a = args[std::stoul(a.substr(kStandIn.size()))];
        return Stop{a.starts_with("--") ? Stop::Kind::UnknownOption : Stop::Kind::UnexpectedArgument, a};
    }

    Style style;
    CLI::App app;
    std::set<std::string> valued;
    std::map<std::string, std::string> aliases;
    std::vector<std::string> positional;
};

CommandLine::CommandLine(Style style) : parser_(std::make_unique<Parser>(style)) {}

CommandLine::~CommandLine() = default;

void CommandLine::flag(const std::string& name, std::function<void()> given)
{
    parser_->app.add_flag_callback(name, std::move(given))->trigger_on_parse();
}

void CommandLine::stopAt(const std::string& name)
{
    parser_->app.add_flag_callback(name, [name] { throw Stopped{{Stop::Kind::Switch, name}}; })->trigger_on_parse();
}

void CommandLine::option(const std::string& name, std::function<std::string(const std::string&)> take)
{
    parser_->valued.insert(name);
    parser_->app
        .add_option_function<std::string>(name,
                                          [take = std::move(take)](const std::string& value) {
                                              std::string refusal = take(value);
                                              if (!refusal.empty())
                                                  throw Stopped{{Stop::Kind::BadValue, std::move(refusal)}};
                                          })
        ->trigger_on_parse();
}

void CommandLine::alias(const std::string& alias, const std::string& name)
{
    parser_->aliases[alias] = name;
}

std::optional<CommandLine::Stop> CommandLine::read(std::span<const std::string> args)
{
    std::vector<std::string> arguments = parser_->arguments(args);
    // CLI11 takes its arguments from the back.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // Whatever stops the reading, an unknown option in front of it comes
    // first.
    try {
        parser_->app.parse(reversed);
    } catch (const Stopped& s) {
        if (auto untaken = parser_->firstUntaken(args))
            return untaken;
        return s.stop;
    } catch (const CLI::ArgumentMismatch&) {
        // The one mismatch left: the last argument, an option, has no value.
        if (auto untaken = parser_->firstUntaken(args))
            return untaken;
        return Stop{Stop::Kind::MissingValue, arguments.back()};
    }
    return parser_->firstUntaken(args);
}

const std::vector<std::string>& CommandLine::positional() const
{
    return parser_->positional;
}

} // namespace kestrix
