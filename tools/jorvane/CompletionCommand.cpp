// jorvane completion bash: the completion script, written from the command
// tree at build time so that it knows every subcommand and option there is.

#include "CompletionCommand.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace jorvane_tool {

namespace {

// What the script offers for an option's value or an argument: these words,
// or file names.
constexpr const char* kFileNames = "@files";
// A numeric range becomes a list of words only while the list stays short.
constexpr long kMaxRangeWords = 32;

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// From the type CLI11 shows in --help: "TEXT:{open,close}" gives its members,
// "INT:INT in [0 - 9]" the numbers, any other text file names, a number
// nothing.
std::string valueWords(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    std::smatch match;
    static const std::regex members(R"(\{([^{}]*)\})");
    if (std::regex_search(type, match, members)) {
        std::string words = match[1];
        for (char& c : words) {
            c = c == ',' ? ' ' : c;
        }
        return words;
    }
    static const std::regex range(R"(INT in \[(-?\d+) - (-?\d+)\])");
    if (std::regex_search(type, match, range)) {
        const long low = std::stol(match[1]);
        const long high = std::stol(match[2]);
        if (high >= low && high - low < kMaxRangeWords) {
            std::vector<std::string> numbers;
            for (long n = low; n <= high; ++n) {
                numbers.push_back(std::to_string(n));
            }
            return joined(numbers);
        }
        return "";
    }
    return type.rfind("TEXT", 0) == 0 ? kFileNames : "";
}

bool shown(const CLI::Option* option) { return !option->get_group().empty(); }

struct Tables {
    std::string subcommands;  // path -> its subcommands
    std::string options;      // path -> its option names
    std::string values;       // "path|--option" -> what its value may be
    std::string arguments;    // "path#N" -> what the N-th argument may be
};

void addEntry(std::string& table, const std::string& key, const std::string& value) {
    table += "        [" + shellQuoted(key) + "]=" + shellQuoted(value) + "\n";
}

void walk(const CLI::App& command, const std::string& path, Tables& tables) {
    std::vector<std::string> names;
    int argument = 0;
    for (const CLI::Option* option : command.get_options(shown)) {
        if (!option->nonpositional()) {
            addEntry(tables.arguments, path + "#" + std::to_string(argument++),
                     valueWords(*option));
            continue;
        }
        std::vector<std::string> spellings;
        for (const std::string& name : option->get_snames()) {
            spellings.push_back("-" + name);
        }
        for (const std::string& name : option->get_lnames()) {
            spellings.push_back("--" + name);
        }
        for (const std::string& spelling : spellings) {
            names.push_back(spelling);
            if (option->get_items_expected_max() > 0) {
                addEntry(tables.values, path + "|" + spelling, valueWords(*option));
            }
        }
    }
    addEntry(tables.options, path, joined(names));

    std::vector<std::string> subcommands;
    for (const CLI::App* sub :
         command.get_subcommands([](const CLI::App* app) { return !app->get_group().empty(); })) {
        subcommands.push_back(sub->get_name());
        walk(*sub, path + " " + sub->get_name(), tables);
    }
    if (!subcommands.empty()) {
        addEntry(tables.subcommands, path, joined(subcommands));
    }
}

// The part of the script that does not depend on the commands. Words before
// the one completed decide the subcommand path; an option that takes a value
// hides the word after it, unless that is another option (--view's port may
// be left out).
constexpr const char* kCompletionLogic =
    R"(    local cur=${COMP_WORDS[COMP_CWORD]} path=$root word key="" i argument=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -v values["$path|$word"] ]]; then
            if ((i + 1 == COMP_CWORD)) && [[ $cur != -* ]]; then
                key="$path|$word"
            elif [[ ${COMP_WORDS[i + 1]} != -* ]]; then
                ((i++))
            fi
        elif [[ $word != -* && " ${subcommands[$path]} " == *" $word "* ]]; then
            path="$path $word"
            argument=0
        elif [[ $word != -* ]]; then
            ((argument++))
        fi
    done
    if [[ -z $key && $cur == --*=* && -v values["$path|${cur%%=*}"] ]]; then
        key="$path|${cur%%=*}"
        cur=${cur#*=}
    fi

    local offer
    if [[ -n $key ]]; then
        offer=${values[$key]}
    elif [[ $cur == -* ]]; then
        offer=${options[$path]}
    elif [[ -n ${subcommands[$path]} ]]; then
        offer=${subcommands[$path]}
    else
        offer=${arguments["$path#$argument"]}
    fi
    if [[ $offer == @files ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "$offer" -- "$cur")
    fi
}
)";

}  // namespace

std::string bashCompletion(const CLI::App& app) {
    const std::string root = app.get_name();
    Tables tables;
    walk(app, root, tables);
    const std::string function = "_" + root;
    return "# bash completion for " + root + ", written by '" + root +
           " completion bash' from its own commands\n" + function +
           "() {\n"
           "    local root=" +
           shellQuoted(root) +
           "\n"
           "    local -A subcommands=(\n" +
           tables.subcommands +
           "    )\n"
           "    local -A options=(\n" +
           tables.options +
           "    )\n"
           "    local -A values=(\n" +
           tables.values +
           "    )\n"
           "    local -A arguments=(\n" +
           tables.arguments + "    )\n" + kCompletionLogic + "complete -F " + function + " " +
           root + "\n";
}

void addCompletionCommand(CLI::App& app) {
    auto shell = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("completion", "print the shell completion script");
    command->group("");
    command->add_option("SHELL", *shell, "the shell")->required()->check(CLI::IsMember({"bash"}));
    command->callback([&app, shell] { std::fputs(bashCompletion(app).c_str(), stdout); });
}

}  // namespace jorvane_tool
