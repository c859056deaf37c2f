// SPDX-License-Identifier: MIT
// The command lines of grindhmi and its tools: each program describes its
// options in one table, read with getopt_long. Every option takes both
// --name=VALUE and --name VALUE; --help (-h) and --version answer on standard
// output with status 0; an unknown option, a missing value or a refused value
// ends the program with status 2 and one line on standard error that names
// the option and what it takes.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace hmi::cli {

struct Option {
    const char* name;  // without the dashes
    const char* value; // the value's name in the usage ("DEV"); null for a switch
    std::string help;  // the line(s) of --help; "\n" starts another line
    // Takes the value ("" for a switch); false refuses it.
    std::function<bool(const std::string& value)> set;
    const char* accepts = nullptr; // what the value may be, for a refusal: "a number from 1 to 1000"
};

struct Result {
    const char* program = "";
    int exit = -1;                  // -1: go on; otherwise end now with this status
    std::string out, err;           // what goes to standard output and standard error
    std::vector<std::string> words; // the arguments that are not options, in order

    // Ends the run with status 2 and one line "program: why".
    void Refuse(const std::string& why);
    void Warn(const std::string& why); // one line "program: why"; the run goes on
};

struct Program {
    const char* name;
    const char* usage; // the synopsis, one or more lines after "usage: "
    const char* intro; // what the program does, before the option list; may be null
    std::vector<Option> options;
    const char* epilogue = nullptr; // text after the option list
    // A word of one dash and more (not "-" alone, which is a plain word, and
    // not -h) at argv[index]: the handler may take it and return true;
    // without a handler, or when it returns false, it is an unknown option.
    std::function<bool(int index, const std::string& word, Result& r)> dashWord;
};

// Reads the command line. Words after "--" are plain words.
Result Parse(const Program& p, int argc, const char* const* argv);

// Prints what the result holds; returns its exit status (-1: go on).
int Report(const Result& r);

std::string Usage(const Program& p); // the --help text
const char* Version();               // the project's version, as CMake has it

// Values, for the tables' setters.
bool ParseLong(const std::string& s, long lo, long hi, long* out); // decimal digits only
bool ParseDecimalMs(const std::string& s, long* ms);               // seconds with an optional fraction, as ms
bool ParseSize(const std::string& s, unsigned long long* bytes);   // bytes, optional K, M or G (binary)
bool NonEmpty(const std::string& v, std::string& out);             // any value but "", kept in out

// A table made of parts: rows of its own and the shared rows below, in order.
std::vector<Option> Join(std::initializer_list<std::vector<Option>> parts);

// Rows that grindhmi and grindboard share, so that both take the broker's and
// the web server's options in the same forms and say the same about them.
// --mqtt=HOST[:PORT]; help says what the broker is for.
Option BrokerOption(const char* help, std::string& host);
// --mqtt-user, --mqtt-password-file, --mqtt-cafile.
std::vector<Option> BrokerLoginOptions(std::string& user, std::string& passwordFile, std::string& cafile);
// The files of a web server's login and TLS and where it listens.
struct WebOptionValues {
    std::string &listen, &user, &passwordFile, &cert, &key;
};
// --http=[ADDR:]PORT (listenHelp: what is served where), --http-user,
// --http-password-file, --http-cert, --http-key; served names what the server
// serves ("the page") in their help.
std::vector<Option> WebOptions(const std::string& served, const char* listenHelp, WebOptionValues v);
// Refuses a user without a password file, a certificate without a key, and the reverse.
void RefuseWebHalves(Result& r, const WebOptionValues& v);
// --exit-after=SECONDS.
Option ExitAfterOption(long& ms);

} // namespace hmi::cli

namespace hmi {

// "[ADDR:]PORT" with ADDR a numeric IPv4 address or an IPv6 one in brackets
// (default 127.0.0.1) and PORT 0 to 65535; false when it is not one.
bool ParseListen(const std::string& spec, std::string& host, int& port);

} // namespace hmi
