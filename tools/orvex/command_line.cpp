#include "command_line.hpp"

#include <charconv>
#include <cmath>

#include "tool_error.hpp"

namespace orvex::tool {
namespace {

struct KnownOption {
    std::string_view name;
    bool takesValue;
};

constexpr KnownOption kOptions[] = {
    {"--help", false},  {"--unicode", false}, {"--timeout", true},     {"--int", true},
    {"--long", true},   {"--quad", true},     {"--float", true},       {"--double", true},
    {"--string", true}, {"--mem-file", true}, {"--stream-file", true}, {"--priority", true},
    {"--as", true},     {"--html", true},
};

const KnownOption* FindOption(std::string_view name) {
    for (const KnownOption& option : kOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> CommandLine::Last(std::string_view name) const {
    std::optional<std::string> value;
    for (const Option& option : options) {
        if (option.name == name) value = option.value;
    }
    return value;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::string value;
            bool inlineValue = false;
            if (const size_t equals = arg.find('=');
                arg.rfind("--", 0) == 0 && equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg.resize(equals);
                inlineValue = true;
            }
            if (arg == "-h") arg = "--help";
            const KnownOption* option = FindOption(arg);
            if (option == nullptr) UsageError("unknown option '" + arg + "'");
            if (option->takesValue && !inlineValue) {
                if (i + 1 >= args.size()) UsageError("option '" + arg + "' needs a value");
                value = args[++i];
            } else if (!option->takesValue && inlineValue) {
                UsageError("option '" + arg + "' takes no value");
            }
            if (arg == "--help") {
                line.help = true;
            } else if (arg == "--unicode") {
                line.unicode = true;
            } else {
                line.options.push_back({arg, value});
            }
            continue;
        }
        if (line.command.empty()) {
            line.command = arg;
        } else {
            line.arguments.push_back(arg);
        }
    }
    return line;
}

int64_t ParseInteger(std::string_view option, std::string_view text, int64_t lowest,
                     int64_t highest) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) {
        UsageError(std::string(option) + ": '" + std::string(text) + "' is not a whole number");
    }
    if (value < lowest || value > highest) {
        UsageError(std::string(option) + ": " + std::string(text) + " is outside " +
                   std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return value;
}

double ParseReal(std::string_view option, std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || !std::isfinite(value)) {
        UsageError(std::string(option) + ": '" + std::string(text) + "' is not a number");
    }
    return value;
}

Target ParseTarget(std::string_view text) {
    Target target;
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        target.host = std::string(text);
    } else {
        target.host = std::string(text.substr(0, colon));
        target.port = int32_t(ParseInteger("port", text.substr(colon + 1), 1, 65535));
    }
    if (target.host.empty()) UsageError("no host given in '" + std::string(text) + "'");
    return target;
}

std::vector<std::string> WithoutUnicodeOption(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") optionsEnded = true;
        if (!optionsEnded && arg == "--unicode") continue;
        kept.push_back(arg);
        // An option's value is kept as it is, even when it reads "--unicode".
        const KnownOption* option = optionsEnded ? nullptr : FindOption(arg);
        if (option != nullptr && option->takesValue && i + 1 < args.size()) {
            kept.push_back(args[++i]);
        }
    }
    return kept;
}

}  // namespace orvex::tool
