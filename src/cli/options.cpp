/*
 * Turns the arguments after the program name into an Options value plus an error message.
 * parseCommandLine reads the first argument as help, version or one of four commands, and
 * parseCommand walks the rest against that command's option table. Along the way it collects
 * non-option arguments as keywords, matches long and short names, and takes each value inline or
 * from the next argument. applyOption checks and stores one value at a time; checkCombination then
 * checks the rules that need every option, unless --help was seen. The first problem found ends
 * parsing and becomes ParseResult::error.
 */
#include "cli/options.h"

#include <array>
#include <span>
#include <string_view>

#include "batch/proxy_address.h"
#include "cli/keyword_input.h"
#include "cli/reporter.h"

namespace sh::cli {

using sh::batch::parseProxyAddress;

namespace {

// One row of a command's option table. A shortName of 0 marks an option that has only a long form,
// and takesValue decides whether a value must follow.
struct OptionDef {
    std::string_view longName;
    char shortName;
    bool takesValue;
};

// A command accepts only the options in its own table. applyOption dispatches on longName alone,
// so a shared name such as "delay" means the same thing in every command, apart from "format"
// under suggest.
constexpr std::array kSearchOptions{
    OptionDef{"pages", 'p', true},        OptionDef{"exclude", 'x', true},
    OptionDef{"keywords", 'k', true},     OptionDef{"format", 'f', true},
    OptionDef{"output", 'o', true},       OptionDef{"encoding", 'e', true},
    OptionDef{"delay", 'd', true},        OptionDef{"timeout", 't', true},
    OptionDef{"proxy", 0, true},          OptionDef{"proxy-file", 0, true},
    OptionDef{"user-agent", 0, true},     OptionDef{"store", 0, true},
    OptionDef{"skip-known", 0, true},     OptionDef{"jobs", 'j', true},
    OptionDef{"cooldown", 0, true},       OptionDef{"wait", 0, false},
    OptionDef{"all-pages", 0, false},     OptionDef{"no-compress", 0, false},
    OptionDef{"unique", 0, true},         OptionDef{"across", 0, false},
    OptionDef{"verbose", 'v', false},     OptionDef{"help", 'h', false},
};

constexpr std::array kSuggestOptions{
    OptionDef{"depth", 0, true},      OptionDef{"max", 0, true},
    OptionDef{"format", 'f', true},   OptionDef{"encoding", 'e', true},
    OptionDef{"delay", 'd', true},    OptionDef{"timeout", 't', true},
    OptionDef{"proxy", 0, true},      OptionDef{"proxy-file", 0, true},
    OptionDef{"cooldown", 0, true},   OptionDef{"wait", 0, false},
    OptionDef{"user-agent", 0, true}, OptionDef{"verbose", 'v', false},
    OptionDef{"help", 'h', false},
};

constexpr std::array kExportOptions{
    OptionDef{"store", 0, true},      OptionDef{"pages", 'p', true},
    OptionDef{"keywords", 'k', true}, OptionDef{"exclude", 'x', true},
    OptionDef{"format", 'f', true},   OptionDef{"output", 'o', true},
    OptionDef{"encoding", 'e', true}, OptionDef{"skip-known", 0, true},
    OptionDef{"all-pages", 0, false}, OptionDef{"unique", 0, true},
    OptionDef{"across", 0, false},    OptionDef{"verbose", 'v', false},
    OptionDef{"help", 'h', false},
};

constexpr std::array kStatusOptions{
    OptionDef{"store", 0, true},
    OptionDef{"help", 'h', false},
};


// Bytes below 0x20 and DEL count as control characters, and a plain space counts only when
// spaceAllowed is false. Bytes from 0x80 up pass, so UTF-8 or GBK text is not refused.
bool hasControlOrSpace(std::string_view text, bool spaceAllowed) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (u == ' ' && !spaceAllowed))
            return true;
    }
    return false;
}


// A whole decimal number in [low, high]; nothing else (no sign, no spaces, no suffix).
std::optional<int> parseWholeNumber(std::string_view text, int low, int high) {
    // At most ten digits keeps the running value below 10^10, far inside long long, so the loop
    // cannot overflow. An empty text is refused here too.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Leading zeros are accepted: "042" gives 42.
        value = value * 10 + (c - '0');
    }
    // The range check happens before the cast, so the result always fits in an int; with low 1,
    // "0" is refused.
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

// A length of time: a whole number of seconds, minutes or hours ("90s", "30m", "2h"; a
// bare number is seconds), up to `highSeconds`.
std::optional<int> parseDuration(std::string_view text, int highSeconds) {
    // A trailing s, m or h is removed and sets the unit; a text that was only the suffix, such as
    // "m", is left empty and then refused.
    int unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 's': unit = 1; text.remove_suffix(1); break;
            case 'm': unit = 60; text.remove_suffix(1); break;
            case 'h': unit = 3600; text.remove_suffix(1); break;
            default: break;
        }
    }
    const std::optional<int> count = parseWholeNumber(text, 0, highSeconds);
    // Comparing against highSeconds / unit keeps count * unit within the limit without
    // overflowing. With 30 days (2592000 s), "720h" passes as 2592000, while "721h" and "43201m"
    // are refused.
    if (!count || *count > highSeconds / unit)
        return std::nullopt;
    return *count * unit;
}

std::string numberError(std::string_view name, std::string_view value, int low, int high) {
    return "--" + std::string(name) + ": " + singleQuoted(value) + " is not a whole number from " +
           std::to_string(low) + " to " + std::to_string(high);
}

// Stores one option's value for `command` (the one named first: --help changes
// options.command); returns why it is unusable, or nothing.
std::string applyOption(Options& options, Command command, std::string_view name,
                        std::string_view value) {
    // The first --help records the command being parsed as the help topic; a later one keeps it.
    // Parsing goes on, so a later unusable option still fails the line.
    if (name == "help") {
        if (options.command != Command::Help)
            options.helpTopic = options.command;
        options.command = Command::Help;
    } else if (name == "pages") {
        auto n = parseWholeNumber(value, 1, kMaxPages);
        if (!n)
            return numberError(name, value, 1, kMaxPages);
        options.pages = *n;
        // Lets the caller tell an explicit "-p 50" apart from the default of 50.
        options.pagesGiven = true;
    } else if (name == "delay") {
        // MS, or MIN-MAX: a pause drawn uniformly between the two.
        const std::size_t dash = value.find('-');
        // With no dash, substr(0, npos) is the whole value and high repeats low. "200-800" gives
        // 200 and 800. "800-200", "5-", "-5" and "1-2-3" are all refused, each because of an empty
        // part, a stray dash or low above high.
        const auto low = parseWholeNumber(value.substr(0, dash), 0, kMaxDelayMs);
        const auto high = dash == std::string_view::npos
                              ? low
                              : parseWholeNumber(value.substr(dash + 1), 0, kMaxDelayMs);
        if (!low || !high || *low > *high)
            return "--delay: " + singleQuoted(value) +
                   " is neither a whole number of milliseconds from 0 to " +
                   std::to_string(kMaxDelayMs) + " nor a range MIN-MAX of them";
        options.delayMinMs = *low;
        options.delayMaxMs = *high;
    } else if (name == "jobs") {
        auto n = parseWholeNumber(value, 1, kMaxJobs);
        if (!n)
            return numberError(name, value, 1, kMaxJobs);
        options.jobs = *n;
    } else if (name == "cooldown") {
        auto seconds = parseDuration(value, kMaxCooldownSeconds);
        // A rest of no time would send the blocked page out again at once, for ever.
        if (!seconds || *seconds < 1)
            return "--cooldown: " + singleQuoted(value) +
                   " is not a duration such as 90s, 30m or 2h (at most 30 days)";
        options.cooldownSeconds = *seconds;
    } else if (name == "wait") {
        options.wait = true;
    } else if (name == "all-pages") {
        options.allPages = true;
    } else if (name == "no-compress") {
        options.compress = false;
    } else if (name == "unique") {
        // Only these exact lower-case words are accepted.
        if (value == "site")
            options.unique = Unique::Site;
        else if (value == "domain")
            options.unique = Unique::Domain;
        else
            return "--unique: " + singleQuoted(value) + " is not one of site, domain";
    } else if (name == "across") {
        options.across = true;
    } else if (name == "timeout") {
        auto n = parseWholeNumber(value, 1, kMaxTimeoutSeconds);
        if (!n)
            return numberError(name, value, 1, kMaxTimeoutSeconds);
        options.timeoutSeconds = *n;
    } else if (name == "depth") {
        auto n = parseWholeNumber(value, 1, kMaxMiningDepth);
        if (!n)
            return numberError(name, value, 1, kMaxMiningDepth);
        options.depth = *n;
    } else if (name == "max") {
        auto n = parseWholeNumber(value, 1, kMaxMinedKeywords);
        if (!n)
            return numberError(name, value, 1, kMaxMinedKeywords);
        options.maxKeywords = *n;
    } else if (name == "format" && command == Command::Suggest) {
        if (value == "lines")
            options.suggestFormat = SuggestFormat::Lines;
        else if (value == "tsv")
            options.suggestFormat = SuggestFormat::Tsv;
        else
            return "--format: " + singleQuoted(value) + " is not one of lines, tsv";
    } else if (name == "format") {
        if (value == "urls")
            options.format = Format::Urls;
        else if (value == "titled")
            options.format = Format::Titled;
        else if (value == "tsv")
            options.format = Format::Tsv;
        else if (value == "json")
            options.format = Format::Json;
        else if (value == "csv")
            options.format = Format::Csv;
        else if (value == "xlsx")
            options.format = Format::Xlsx;
        else
            return "--format: " + singleQuoted(value) +
                   " is not one of urls, titled, tsv, json, csv, xlsx";
    } else if (name == "encoding") {
        // Only the spellings listed are accepted; for example, "Utf-8" is refused.
        if (value == "gbk" || value == "GBK")
            options.encoding = Encoding::Gbk;
        else if (value == "utf-8" || value == "UTF-8" || value == "utf8")
            options.encoding = Encoding::Utf8;
        else
            return "--encoding: " + singleQuoted(value) + " is not one of gbk, utf-8";
    } else if (name == "verbose") {
        options.verbose = true;
    } else if (name == "proxy") {
        // Each valid --proxy adds one more route, kept in the order given; repeats are not merged.
        if (std::string why = proxyProblem(value); !why.empty())
            return why;
        options.proxies.emplace_back(value);
    } else if (name == "user-agent") {
        // These checks come before the empty-file-name branch below, so an agent text gets its own
        // messages. Spaces are allowed in it.
        if (value.empty())
            return "--user-agent: the agent text is empty";
        if (hasControlOrSpace(value, true))
            return "--user-agent: the agent text holds a control character";
        options.userAgent = std::string(value);
    } else if (value.empty()) {
        return "--" + std::string(name) + ": the file name is empty";
    } else if (name == "exclude") {
        // A file option given twice keeps its last value: "-o a -o b" writes to b.
        options.excludeFile = std::string(value);
    } else if (name == "keywords") {
        options.keywordFile = std::string(value);
    } else if (name == "output") {
        options.outputFile = std::string(value);
    } else if (name == "proxy-file") {
        options.proxyFile = std::string(value);
    } else if (name == "store") {
        options.storeFile = std::string(value);
    } else if (name == "skip-known") {
        // Unlike the other file options, each --skip-known adds another store.
        options.skipKnown.emplace_back(value);
    }
    return {};
}

// Checks what only makes sense once every option is known.
std::string checkCombination(const Options& options) {
    // Help never reaches this function, and version never goes through parseCommand.
    if (options.command == Command::Search) {
        if (options.keywords.empty() && !options.keywordFile)
            return "no keyword given (name one or more, or use --keywords FILE)";
        // An encoding left unset passes; only an explicit gbk with a table format is refused.
        if (options.encoding == Encoding::Gbk && options.format != Format::Urls &&
            options.format != Format::Titled)
            return "--encoding gbk: the tsv, json, csv and xlsx formats are always UTF-8";
    } else if (options.command == Command::Suggest) {
        // suggest has no --keywords option, so its one keyword can come only from the arguments.
        if (options.keywords.empty())
            return "no keyword given";
        if (options.keywords.size() > 1)
            return "suggest takes one keyword; put quotes around a keyword with spaces";
        if (options.encoding == Encoding::Gbk && options.suggestFormat == SuggestFormat::Tsv)
            return "--encoding gbk: the tsv format is always UTF-8";
    } else if (options.command == Command::Export) {
        if (!options.storeFile)
            return "export needs --store FILE, the store to write out";
        if (options.encoding == Encoding::Gbk && options.format != Format::Urls &&
            options.format != Format::Titled)
            return "--encoding gbk: the tsv, json, csv and xlsx formats are always UTF-8";
    } else if (options.command == Command::Status) {
        if (!options.storeFile)
            return "status needs --store FILE, the store to describe";
        if (!options.keywords.empty())
            return "status takes no keyword";
    }
    // This check runs for every command. An empty argument is kept as a keyword by parseCommand
    // and refused here, with its own message, before the blank test.
    for (const std::string& keyword : options.keywords) {
        if (keyword.empty())
            return "an empty keyword was given";
        if (isBlankKeyword(keyword))
            return "a keyword of nothing but blanks was given: " + singleQuoted(keyword);
    }
    return {};
}

ParseResult parseCommand(Command command, std::span<const std::string> args,
                         std::span<const OptionDef> defs) {
    ParseResult result;
    Options& options = result.options;
    options.command = command;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An argument is a keyword once "--" has been seen, when it is shorter than two bytes (so
        // "" and "-" qualify), or when it does not start with '-'.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.keywords.emplace_back(arg);  // "-" alone is a keyword too
            continue;
        }
        // Only the first "--" ends the options; any later "--" is taken as a keyword by the check
        // above.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        const OptionDef* def = nullptr;
        std::optional<std::string_view> inlineValue;
        if (arg.starts_with("--")) {
            std::string_view name = arg.substr(2);
            // The split happens at the first '=', so the value may hold more '=' or be empty.
            // "--output=" gives an empty value, which the file-name check then refuses.
            if (auto eq = name.find('='); eq != name.npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            // Names must match exactly; abbreviations such as "--page" are unknown.
            for (const OptionDef& s : defs) {
                if (s.longName == name)
                    def = &s;
            }
            // The message quotes only the name: for "--foo=bar" it says "unknown option '--foo'".
            if (!def)
                return fail("unknown option " + singleQuoted(arg.substr(0, 2 + name.size())));
            if (!def->takesValue && inlineValue)
                return fail("option --" + std::string(name) + " takes no value");
        } else {
            // Only the second byte is looked up, so flags cannot be bundled: "-vh" fails because
            // -v takes no value.
            for (const OptionDef& s : defs) {
                if (s.shortName == arg[1])
                    def = &s;
            }
            if (!def)
                return fail("unknown option " + singleQuoted(arg.substr(0, 2)));
            // "-p5" takes "5" as its value, while a bare "-p" takes the next argument.
            if (arg.size() > 2) {
                if (!def->takesValue)
                    return fail("option -" + std::string(1, arg[1]) + " takes no value");
                inlineValue = arg.substr(2);
            }
        }

        std::string_view value;
        if (def->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                // The message uses the long name even when the short form was typed: a bare "-p"
                // reports "--pages".
                return fail("option --" + std::string(def->longName) + " needs a value");
            }
        }
        // applyOption always receives the long name, so the short and long forms of an option
        // behave the same.
        if (std::string error = applyOption(options, command, def->longName, value); !error.empty())
            return fail(std::move(error));
    }

    // "search --help" succeeds without any keyword because the combination rules are skipped.
    if (options.command == Command::Help)
        return result;  // --help wins over the rest
    // checkCombination returns an empty message when all is well, so this call then leaves error
    // empty and the parse succeeds.
    return fail(checkCombination(options));
}

}  // namespace

std::string proxyProblem(std::string_view value) {
    std::string problem;
    // parseProxyAddress fills problem when it refuses the address; the message gets the option
    // name in front.
    if (parseProxyAddress(value, problem))
        return {};
    return "--proxy: " + problem;
}

ParseResult parseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    if (args.empty()) {
        result.error = "no command given";
        return result;
    }
    const std::string_view first = args.front();
    const std::span<const std::string> rest(args.data() + 1, args.size() - 1);
    // The help forms are recognised only in first place. After "help", only the next argument is
    // read as a topic; --help and -h ignore everything that follows them.
    if (first == "--help" || first == "-h" || first == "help") {
        result.options.command = Command::Help;
        if (first == "help" && !rest.empty()) {
            if (rest.front() == "search")
                result.options.helpTopic = Command::Search;
            else if (rest.front() == "suggest")
                result.options.helpTopic = Command::Suggest;
            else if (rest.front() == "export")
                result.options.helpTopic = Command::Export;
            else if (rest.front() == "status")
                result.options.helpTopic = Command::Status;
            else
                result.error = "no such command " + singleQuoted(rest.front());
        }
        return result;
    }
    // Any arguments after --version are ignored.
    if (first == "--version" || first == "-V") {
        result.options.command = Command::Version;
        return result;
    }
    if (first == "search")
        return parseCommand(Command::Search, rest, kSearchOptions);
    if (first == "suggest")
        return parseCommand(Command::Suggest, rest, kSuggestOptions);
    if (first == "export")
        return parseCommand(Command::Export, rest, kExportOptions);
    if (first == "status")
        return parseCommand(Command::Status, rest, kStatusOptions);
    // Options given before the command, as in "-p 5 search", get a hint that options follow the
    // command.
    if (first.starts_with("-")) {
        result.error = "unknown option " + singleQuoted(first) + " (options follow the command)";
    } else {
        result.error =
            "no such command " + singleQuoted(first) +
            " (the commands are search, suggest, export and status)";
    }
    return result;
}

}  // namespace sh::cli
