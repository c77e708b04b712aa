#pragma once

#include <span>
#include <vector>

#include <llama.h>

namespace lirra::cleanup {

// Guesses the next tokens of a cleaned dictation from the dictation itself: the answer is mostly
// the dictation again, so what followed the answer's latest tokens in the dictation probably
// follows them in the answer too. The model checks every guess; a wrong one costs time only.
class PromptLookup {
public:
    struct Rules {
        int draftLength = 0;   // tokens proposed at most; 0 proposes nothing (plain decoding)
        int longestMatch = 0;  // the longest end of the answer looked up in the dictation
        int shortestMatch = 1; // the shortest end that counts as found: the answer copies again
    };

    PromptLookup(std::vector<llama_token> dictation, Rules rules);

    // Up to draftLength (and at most `room`) tokens that followed the longest end of `answer`
    // found in the dictation; empty when no end of shortestMatch tokens occurs there. Of several
    // places with that end, the first one after the previous proposal's is taken (else the first
    // of all), so that an answer copying a repeated phrase moves on to its next repetition.
    // Every proposal in a row of which the answer took less than half asks one token more of the
    // end: an answer that keeps leaving the dictation soon gets no guesses to pay for.
    std::vector<llama_token> draft(std::span<const llama_token> answer, int room);

private:
    // Where the tokens after the first occurrence of `end` begin in the dictation, the first such
    // place after `from` if there is one; -1 when `end` occurs nowhere with a token after it.
    int continuation(std::span<const llama_token> end, int from) const;

    // How many tokens of the proposal not yet judged the answer took.
    int taken(std::span<const llama_token> answer) const;

    std::vector<llama_token> dictation_;
    Rules rules_;
    int cursor_ = 0;             // where the previous proposal began in the dictation
    std::size_t proposedAt_ = 0; // the answer's length at a proposal not yet judged; 0: none
    int proposed_ = 0;           // its length
    int missed_ = 0;             // proposals in a row of which the answer took less than half
};

} // namespace lirra::cleanup
