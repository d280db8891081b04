#pragma once

// <regex> for the tests. GCC 12 with -fsanitize=address warns that the std::function
// members of std::regex's automaton states may be used uninitialized: a false positive in
// its own headers, reported where a test instantiates the automaton. GCC reads the state
// of a warning at each location of the inlining chain, so silencing it around this
// include covers those reports and leaves the warning on for the code that includes it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
