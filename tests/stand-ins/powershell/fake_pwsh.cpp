// A stand-in PowerShell for tests. It takes exactly the arguments -NoProfile -NonInteractive
// -ExecutionPolicy Bypass -EncodedCommand <base64 UTF-16LE>. When the decoded command is a host
// script (it reads [Console]::In) it serves requests line by line as a host does; otherwise it
// runs the command once and prints to its own stdout and stderr.
//
// A host request line is a token, a space and the base64 request; the answer frame repeats the
// token. The request must begin with a Set-Location -LiteralPath '...' line (PowerShell's quoting:
// ' and U+2018..U+201B end the text unless doubled). The script is a list of directives:
//   echo TEXT      output line            error TEXT   error line, code 1
//   throw TEXT     error TEXT alone, code 1, nothing more runs
//   sleep MS       sleep                  exit N       the process ends at once with status N
//   stray TEXT     a raw line on stdout   badutf8      a raw line that is not UTF-8
//   pwd            the current location   env NAME     the variable's value
//   pid            the process id         args         each argument on a line
//   sleeper FILE   start `sleep 300` and write its pid to FILE
//   code TEXT      answer TEXT as the exit-code field    rawout TEXT   TEXT as the output field
//   bigout N       N bytes "a" as output                  flood        "x" on stdout, no end
//   frame TEXT     an answer frame with another token, output TEXT and a line feed
//   frames N SIZE  N such frames of SIZE bytes "f" each
//   later FILE TEXT  a child that holds stdout writes `frame TEXT` once FILE exists, then
//                  removes FILE
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"

extern char** environ;

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode64(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kB64[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> decode64(const std::string& in) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const char* p = std::strchr(kB64, c);
    if (!p || !c) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// UTF-16LE to UTF-8; a lone surrogate becomes U+FFFD.
std::string from_utf16le(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u =
        static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (u >= 0xd800 && u < 0xdc00 && i + 3 < bytes.size()) {
      std::uint32_t low =
          static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3]) << 8;
      if (low >= 0xdc00 && low < 0xe000) {
        velq::append_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
        i += 2;
        continue;
      }
    }
    velq::append_utf8(out, u >= 0xd800 && u < 0xe000 ? 0xfffd : u);
  }
  return out;
}

// Length of the UTF-8 character at `i` when it is one of PowerShell's single quotes, else 0.
std::size_t quote_at(const std::string& s, std::size_t i) {
  if (s[i] == '\'') return 1;
  if (i + 2 < s.size() && s[i] == '\xe2' && s[i + 1] == '\x80' && s[i + 2] >= '\x98' &&
      s[i + 2] <= '\x9b') {
    return 3;
  }
  return 0;
}

// What a script could write to look like an answer: a whole frame, but with a token of its own
// (the script never sees the request's).
std::string forged_frame(const std::string& out) {
  return "\x1eVELQ f0f0f0 0 " + encode64(out) + " \n";
}

struct Result {
  std::string out, err, code = "0";
  std::optional<std::string> raw_out;
};

std::vector<std::string> g_args;

void run_script(const std::string& script, const std::string& location, Result& r) {
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word.empty()) continue;
    if (word == "echo") {
      r.out += rest + "\n";
    } else if (word == "error") {
      r.err += rest + "\n";
      r.code = "1";
    } else if (word == "throw") {
      r.out.clear();
      r.err = rest;
      r.code = "1";
      return;
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (word == "exit") {
      std::fflush(stdout);
      std::_Exit(std::atoi(rest.c_str()));
    } else if (word == "stray") {
      std::cout << rest << "\n" << std::flush;
    } else if (word == "badutf8") {
      std::cout << "\xff\xfe broken\n" << std::flush;
    } else if (word == "pwd") {
      r.out += location + "\n";
    } else if (word == "env") {
      const char* v = std::getenv(rest.c_str());
      r.out += std::string(v ? v : "") + "\n";
    } else if (word == "pid") {
      r.out += std::to_string(getpid()) + "\n";
    } else if (word == "args") {
      for (const auto& a : g_args) r.out += a + "\n";
    } else if (word == "sleeper") {
      pid_t child;
      const char* argv[] = {"sleep", "300", nullptr};
      if (posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        std::ofstream(rest) << child << "\n";
      }
    } else if (word == "detach") {
      // A program that leaves the host's tree: a double-forked setsid child with no environment.
      const char* argv[] = {"sh", "-c", "(setsid env -i /bin/sleep 300 & echo $! > \"$0\")",
                            rest.c_str(), nullptr};
      pid_t child;
      if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        ::waitpid(child, nullptr, 0);
      }
    } else if (word == "code") {
      r.code = rest;
    } else if (word == "bigout") {
      r.out += std::string(std::strtoul(rest.c_str(), nullptr, 10), 'a');
    } else if (word == "flood") {
      const std::string block(65536, 'x');
      while (std::fwrite(block.data(), 1, block.size(), stdout) == block.size()) {
      }
      std::_Exit(0);
    } else if (word == "frame") {
      std::cout << forged_frame(rest + "\n") << std::flush;
    } else if (word == "frames") {
      const std::size_t count = std::strtoul(rest.c_str(), nullptr, 10);
      const std::string frame =
          forged_frame(std::string(std::strtoul(rest.c_str() + rest.find(' '), nullptr, 10), 'f'));
      for (std::size_t k = 0; k < count; ++k) std::cout << frame;
      std::cout << std::flush;
    } else if (word == "later") {
      const std::string file = rest.substr(0, rest.find(' '));
      const std::string frame = forged_frame(rest.substr(rest.find(' ') + 1) + "\n");
      std::cout << std::flush;
      if (::fork() == 0) {
        // Runs until the test makes FILE (a minute at most), so it is alive when the answer is read.
        for (int k = 0; k < 6000 && ::access(file.c_str(), F_OK) != 0; ++k) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)!::write(1, frame.data(), frame.size());
        ::unlink(file.c_str());
        std::_Exit(0);
      }
    } else if (word == "rawout") {
      r.raw_out = rest;
    } else {
      r.err += "The term '" + word + "' is not recognized.\n";
      r.code = "1";
    }
  }
}

// Parses the Set-Location line; false when the quoted path ends before the line does.
bool parse_location(const std::string& line, std::string& location) {
  const std::string head = "Set-Location -LiteralPath ";
  if (line.compare(0, head.size(), head) != 0) return false;
  std::size_t i = head.size();
  std::size_t q = i < line.size() ? quote_at(line, i) : 0;
  if (!q) return false;
  i += q;
  while (i < line.size()) {
    if (std::size_t a = quote_at(line, i)) {
      std::size_t b = i + a < line.size() ? quote_at(line, i + a) : 0;
      if (!b) return i + a == line.size();  // the closing quote must end the line
      location += line.substr(i + a, b);
      i += a + b;
    } else {
      location += line[i++];
    }
  }
  return false;
}

void serve() {
  std::string line;
  while (std::getline(std::cin, line)) {
    Result r;
    const auto space = line.find(' ');
    const std::string token = line.substr(0, space);
    auto bytes = decode64(space == std::string::npos ? std::string() : line.substr(space + 1));
    std::string request = bytes ? from_utf16le(*bytes) : std::string();
    auto newline = request.find('\n');
    std::string first = request.substr(0, newline);
    std::string location;
    if (!parse_location(first, location)) {
      r.err = "Unexpected token in: " + first;
      r.code = "1";
    } else {
      run_script(newline == std::string::npos ? "" : request.substr(newline + 1), location, r);
    }
    std::cout << '\x1e' << "VELQ " << token << ' ' << r.code << ' '
              << (r.raw_out ? *r.raw_out : encode64(r.out))
              << ' ' << encode64(r.err) << "\n"
              << std::flush;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_args.push_back(argv[i]);
  const std::vector<std::string> expected = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                             "Bypass", "-EncodedCommand"};
  if (g_args.size() != 6 || !std::equal(expected.begin(), expected.end(), g_args.begin())) {
    std::cerr << "fake pwsh: unexpected arguments\n";
    return 64;
  }
  auto bytes = decode64(g_args[5]);
  if (!bytes) {
    std::cerr << "fake pwsh: the encoded command is not base64\n";
    return 64;
  }
  std::string command = from_utf16le(*bytes);
  if (command.find("[Console]::In.ReadLine()") != std::string::npos) {
    serve();
    return 0;
  }
  char cwd[4096];
  Result r;
  run_script(command, getcwd(cwd, sizeof cwd) ? cwd : "", r);
  std::cout << r.out << std::flush;
  std::cerr << r.err << std::flush;
  return std::atoi(r.code.c_str());
}
