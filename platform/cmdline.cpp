// SPDX-License-Identifier: MIT
#include "platform/cmdline.h"
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#ifndef GRIND_VERSION
#error "GRIND_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace hmi::cli {

namespace {

// getopt_long's codes for the table's rows and the two built in, above
// every character (and 1, which stands for a plain word).
constexpr int HELP = 256;
constexpr int VERSION = 257;
// Row i of the options table gets code FIRST + i, so Parse gets the row back by subtraction: the
// third row is 260, and 260 - FIRST is index 2.
constexpr int FIRST = 258;

// The left column of the usage. A row with value "HOST[:PORT]" gives "  --mqtt=HOST[:PORT]", a
// switch only its name.
std::string Left(const Option& o) {
    std::string s = std::string("  --") + o.name;
    // A value that has an "=" of its own reads better after a space.
    if (o.value) s += (std::strchr(o.value, '=') ? " " : "=") + std::string(o.value);
    return s;
}

// One option in the usage: the name, then the help text in a column,
// wrapped at spaces to fit 79 columns ("\n" breaks a line too).
void AddLine(std::string& out, const std::string& left, const std::string& help, size_t col) {
    constexpr size_t WIDTH = 79;
    std::vector<std::string> lines;
    std::istringstream paragraphs(help);
    for (std::string para; std::getline(paragraphs, para);) {
        std::istringstream words(para);
        std::string line;
        for (std::string w; words >> w;) {
            // The 1 is the space before the word. With col 24 a line holds 55 characters; a longer
            // word is not split but gets a line to itself.
            if (!line.empty() && col + line.size() + 1 + w.size() > WIDTH) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + w;
        }
        lines.push_back(line);
    }
    const std::string pad(col, ' ');
    // At least two spaces part the name from its help: with col 24, 22 characters still fit, and
    // from 23 on the help starts on the next line.
    out += left + (left.size() + 2 > col ? "\n" + pad : std::string(col - left.size(), ' '));
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? pad : "") + lines[i] + "\n";
}

// The long option a word names, without its "=VALUE".
std::string NameOf(const std::string& word) {
    return word.substr(0, word.find('='));
}

// One of the two must be non-null, because a std::string cannot be made from a null pointer.
std::string Accepts(const Option& o) {
    return o.accepts ? o.accepts : o.value;
}

} // namespace

// Text meant for standard output is dropped, so that Report prints only the reason. Warnings added
// earlier stay in err, above it.
void Result::Refuse(const std::string& why) {
    exit = 2;
    out.clear();
    err += std::string(program) + ": " + why + "\n";
}

void Result::Warn(const std::string& why) {
    err += std::string(program) + ": " + why + "\n";
}

std::string Usage(const Program& p) {
    std::string u = "usage: ";
    for (const char* c = p.usage; *c; ++c) {
        u += *c;
        // Seven spaces, the width of "usage: ", line up the further lines of the synopsis.
        if (*c == '\n') u += "       ";
    }
    u += "\n\n";
    if (p.intro) u += std::string(p.intro) + "\n";
    const size_t col = 24;
    for (const Option& o : p.options) AddLine(u, Left(o), o.help, col);
    AddLine(u, "  -h, --help", "this text", col);
    AddLine(u, "  --version", "the version", col);
    if (p.epilogue) u += std::string("\n") + p.epilogue;
    return u;
}

const char* Version() {
    return GRIND_VERSION;
}

// Setters run as their options are met, so the values of earlier options are already stored when a
// later one is refused. The result's exit stays -1 unless help, the version, a refusal or the
// dashWord handler sets it.
Result Parse(const Program& p, int argc, const char* const* argv) {
    Result r;
    r.program = p.name;
    std::vector<option> longs;
    for (size_t i = 0; i < p.options.size(); ++i)
        longs.push_back({p.options[i].name, p.options[i].value ? required_argument : no_argument, nullptr,
                         FIRST + int(i)});
    longs.push_back({"help", no_argument, nullptr, HELP});
    longs.push_back({"version", no_argument, nullptr, VERSION});
    // The null name ends the table for getopt_long and also for the loop below that collects the
    // matches.
    longs.push_back({nullptr, 0, nullptr, 0});
    std::vector<char*> args;
    // getopt_long wants non-const pointers. They are copied into a vector of our own, so the
    // caller's argv array keeps its order.
    for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
    args.push_back(nullptr);

    // "-": words come back in order as code 1; ":": a missing value is ':'.
    // No short options are declared, so a word of one dash comes back as '?'
    // for each of its letters; it is handed to dashWord once, whole.
    const char* shorts = "-:";
    // Silences getopt's own messages, since Refuse words them here. opterr, optind and optopt are
    // globals, so two calls of Parse must not run at the same time.
    opterr = 0;
    optind = 0; // a fresh scan
    for (;;) {
        const int at = std::max(optind, 1); // the word this call starts in
        const int c = getopt_long(argc, args.data(), shorts, longs.data(), nullptr);
        if (c == -1) break;
        const std::string word = at < argc ? args[at] : "";
        if (c == 1) {
            r.words.push_back(optarg);
            continue;
        }
        // For an unknown letter optopt is that letter, below HELP; for an unknown long name it is
        // 0. optind stays on the word until its last letter is read, so for "-abc" the loop below
        // makes two more calls and the word is handled once.
        if (c == '?' && optopt > 0 && optopt < HELP && word.size() > 1 && word[0] == '-' && word[1] != '-') {
            while (optind == at) getopt_long(argc, args.data(), shorts, longs.data(), nullptr);
            if (word == "-h") {
                r.out = Usage(p);
                r.exit = 0;
                return r;
            }
            // A handler that takes the word can still end the run by setting r.exit, for example
            // through Refuse.
            if (p.dashWord && p.dashWord(at, word, r)) {
                if (r.exit >= 0) return r;
                continue;
            }
            r.Refuse("unknown option " + word + " (" + p.name + " --help lists the options)");
            return r;
        }
        // With '?' and ':' the code of the long option concerned is in optopt; otherwise it is the
        // return value itself.
        const int row = (c == '?' || c == ':') ? optopt : c;
        // A known option reported as '?' was given a value it does not take, as in "--help=x".
        if (c == '?' && (row == HELP || row == VERSION || row >= FIRST)) {
            const char* name = row == HELP      ? "help"
                               : row == VERSION ? "version"
                                                : p.options[row - FIRST].name;
            r.Refuse(std::string("--") + name + " takes no value");
            return r;
        }
        if (c == '?') {
            // What is left is an unknown name or a shortened one that fits several rows.
            // getopt_long does not name the candidates, so they are collected again by prefix:
            // "--http-" lists --http-user, --http-password-file and so on.
            const std::string name = NameOf(word);
            std::string matches;
            for (const option* o = longs.data(); o->name; ++o)
                if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0)
                    matches += std::string(matches.empty() ? "" : ", ") + "--" + o->name;
            // A comma means at least two matches. The name is empty in "--=x", which would match
            // every row, so that is reported as unknown.
            if (name.size() > 2 && matches.find(',') != std::string::npos)
                r.Refuse("ambiguous option " + name + ": " + matches);
            else
                r.Refuse("unknown option " + name + " (" + p.name + " --help lists the options)");
            return r;
        }
        if (c == HELP) {
            r.out = Usage(p);
            r.exit = 0;
            return r;
        }
        if (c == VERSION) {
            r.out = std::string(p.name) + " " + Version() + "\n";
            r.exit = 0;
            return r;
        }
        const Option& o = p.options[row - FIRST];
        // "--port --demo": the next option is no value.
        const bool spaced = at + 1 < argc && optarg == args[at + 1];
        // optarg equal to the next word's pointer means that the value stood apart. In
        // "--port=--demo" it points into the same word, so the value goes to the setter.
        if (c == ':' || (spaced && std::strncmp(optarg, "--", 2) == 0)) {
            r.Refuse(std::string("--") + o.name + " needs a value: " + Accepts(o));
            return r;
        }
        const std::string v = o.value ? optarg : "";
        // The setter both checks and stores. An option given twice runs it twice.
        if (!o.set(v)) {
            r.Refuse(std::string("--") + o.name + " does not take '" + v + "': it takes " + Accepts(o));
            return r;
        }
    }
    // After "--" optind is at the first word behind it; without "--" it has reached argc and
    // nothing is added.
    for (int i = std::max(optind, 1); i < argc; ++i) r.words.push_back(args[i]);
    return r;
}

// Standard output is flushed first, so that the two texts keep their order when both go to the
// same terminal.
int Report(const Result& r) {
    if (!r.out.empty()) {
        std::fputs(r.out.c_str(), stdout);
        std::fflush(stdout);
    }
    if (!r.err.empty()) std::fputs(r.err.c_str(), stderr);
    return r.exit;
}

bool ParseLong(const std::string& s, long lo, long hi, long* out) {
    // 18 digits always fit a 64-bit long, so std::stol cannot throw. The digit check also refuses
    // the signs and leading spaces that stol would take.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::stol(s);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseDecimalMs(const std::string& s, long* ms) {
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    // "2." and ".5" are taken, "." and "" are not.
    if (whole.empty() && frac.empty()) return false;
    // Nine digits keep the product with 1000 inside a 64-bit long. A second point lands in frac
    // and is refused there.
    if (whole.size() > 9 || whole.find_first_not_of("0123456789") != std::string::npos ||
        frac.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long v = whole.empty() ? 0 : std::stol(whole) * 1000;
    long scale = 100;
    // "2.5" gives 2000 + 5 * 100 = 2500. Digits after the third are checked but dropped: "1.2345"
    // gives 1234.
    for (size_t i = 0; i < frac.size() && scale > 0; ++i, scale /= 10) v += (frac[i] - '0') * scale;
    *ms = v;
    return true;
}

bool ParseSize(const std::string& s, unsigned long long* bytes) {
    if (s.empty()) return false;
    unsigned long long unit = 1;
    std::string digits = s;
    switch (s.back()) {
    case 'K':
    case 'k': unit = 1ULL << 10; break;
    case 'M':
    case 'm': unit = 1ULL << 20; break;
    case 'G':
    case 'g': unit = 1ULL << 30; break;
    default: break;
    }
    if (unit != 1) digits.pop_back();
    long n;
    // The limit is divided by the unit before multiplying, so the product cannot overflow: "1024G"
    // is exactly 1ULL << 40 and passes, "1025G" does not. A lone "K" leaves no digits and is
    // refused, as is 0.
    if (!ParseLong(digits, 1, 1L << 40, &n) || (unsigned long long)n > (1ULL << 40) / unit) return false;
    *bytes = (unsigned long long)n * unit;
    return true;
}

bool NonEmpty(const std::string& v, std::string& out) {
    if (v.empty()) return false;
    out = v;
    return true;
}

std::vector<Option> Join(std::initializer_list<std::vector<Option>> parts) {
    std::vector<Option> all;
    for (const std::vector<Option>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The setter holds a reference to host, which must outlive each Parse that uses the row. Only an
// empty value is refused here.
Option BrokerOption(const char* help, std::string& host) {
    return {"mqtt", "HOST[:PORT]", help, [&host](const std::string& v) { return NonEmpty(v, host); },
            "a host name or address, optionally :PORT"};
}

std::vector<Option> BrokerLoginOptions(std::string& user, std::string& passwordFile, std::string& cafile) {
    return {
        {"mqtt-user", "USER", "the user name at the broker",
         [&user](const std::string& v) { return NonEmpty(v, user); }, "a user name"},
        {"mqtt-password-file", "FILE",
         "the password for --mqtt-user: the first line of FILE, which others may not read",
         [&passwordFile](const std::string& v) { return NonEmpty(v, passwordFile); }, "a file name"},
        {"mqtt-cafile", "FILE",
         "TLS to the broker, its certificate verified against the certificate authorities in FILE (PEM)",
         [&cafile](const std::string& v) { return NonEmpty(v, cafile); }, "a file name"},
    };
}

// The captures bind to the caller's strings behind v's reference members, not to v, which is gone
// when this returns. Capturing v by reference would leave the setters dangling.
std::vector<Option> WebOptions(const std::string& served, const char* listenHelp, WebOptionValues v) {
    return {
        {"http", "[ADDR:]PORT", listenHelp,
         [&listen = v.listen](const std::string& s) {
             // Only the check matters here: host and port are thrown away and the text is stored
             // as given.
             std::string host;
             int port;
             return ParseListen(s, host, port) && NonEmpty(s, listen);
         },
         "[ADDR:]PORT: a port from 0 to 65535, after a numeric IPv4 address or an IPv6 one in brackets"},
        {"http-user", "NAME", "with --http-password-file: " + served + " asks for this user's password",
         [&user = v.user](const std::string& s) {
             return s.find(':') == std::string::npos && NonEmpty(s, user);
         },
         "a name without ':'"},
        {"http-password-file", "FILE",
         served + "'s password: the first line of FILE, which others may not read",
         [&file = v.passwordFile](const std::string& s) { return NonEmpty(s, file); }, "a file name"},
        {"http-cert", "FILE", "with --http-key: " + served + " over HTTPS, this PEM certificate chain",
         [&cert = v.cert](const std::string& s) { return NonEmpty(s, cert); }, "a file name"},
        {"http-key", "FILE", "the PEM private key of --http-cert, which others may not read",
         [&key = v.key](const std::string& s) { return NonEmpty(s, key); }, "a file name"},
    };
}

// Call it after Parse, when both halves of a pair have had their chance. The exit tests keep it to
// one refusal, because Refuse appends to err.
void RefuseWebHalves(Result& r, const WebOptionValues& v) {
    if (r.exit < 0 && v.user.empty() != v.passwordFile.empty())
        r.Refuse("--http-user and --http-password-file go together");
    if (r.exit < 0 && v.cert.empty() != v.key.empty()) r.Refuse("--http-cert and --http-key go together");
}

Option ExitAfterOption(long& ms) {
    return {"exit-after", "SECONDS", "end after SECONDS (decimal, such as 2.5)",
            [&ms](const std::string& v) { return ParseDecimalMs(v, &ms); },
            "decimal seconds, 0 or more, such as 2.5"};
}

} // namespace hmi::cli

namespace hmi {

bool ParseListen(const std::string& spec, std::string& host, int& port) {
    std::string p = spec;
    host = "127.0.0.1";
    if (!spec.empty() && spec[0] == '[') {
        const size_t close = spec.find("]:");
        // A position below 2 means empty brackets, "[]:80".
        if (close == std::string::npos || close < 2) return false;
        host = spec.substr(1, close - 1);
        p = spec.substr(close + 2);
    } else if (const size_t colon = spec.rfind(':'); colon != std::string::npos) {
        host = spec.substr(0, colon);
        p = spec.substr(colon + 1);
        // An IPv6 address without brackets still has a colon in host, as "::1:80" does, and is
        // refused.
        if (host.empty() || host.find(':') != std::string::npos) return false;
    }
    unsigned char addr[sizeof(in6_addr)];
    // inet_pton takes numeric addresses only, so "localhost" is refused. The bytes are not used.
    if (inet_pton(spec[0] == '[' ? AF_INET6 : AF_INET, host.c_str(), addr) != 1) return false;
    long n;
    if (p.size() > 5 || !cli::ParseLong(p, 0, 65535, &n)) return false;
    port = int(n);
    return true;
}

} // namespace hmi
