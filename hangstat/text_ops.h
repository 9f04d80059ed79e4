// Small text operations shared by the settings reader, the tally file and the
// log scanners: case folding, blank trimming, numbers in and out.
#pragma once

#include <string>
#include <string_view>

namespace hangstat {

// Letters a-z become A-Z; every other byte is kept.
std::string Upper(std::string_view text);

// Blanks are spaces and tabs.
inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
std::string_view TrimLeft(std::string_view text);
std::string_view Trim(std::string_view text);

// The decimal number at the start of the text after any blanks: optional
// sign, digits, optional point and fraction, optional exponent. 0 when the
// text does not start with a number.
double ParseNumber(std::string_view text);

// A count as bare whole digits (a sign only below zero), never in exponent
// form however large; a fraction is rounded away.
std::string FormatCount(float count);

// The caller's name as cut from a log line: quotes would break the quoted
// name field of the statistics file, so they are dropped before trimming.
std::string CleanName(std::string_view cut);

// The text of `line` that starts at 1-based position `start` and runs for
// `length` characters, fewer when the line ends first, none when `start`
// lies beyond the end or `length` is below 1.
std::string_view Cut(std::string_view line, long start, long length);

// 1-based position of the first `marker` in `line`, 0 when absent.
long Position(std::string_view line, std::string_view marker);

}  // namespace hangstat
