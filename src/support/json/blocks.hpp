// Escaping and unescaping JSON string text sixteen bytes at a time with byte shuffles, for the
// long strings of whole documents, which hold a quote every few bytes. Each call goes as far as
// its easy case reaches and returns where it stopped; the caller's word-at-a-time code takes
// what remains. Where the processor has no byte shuffle, the calls do nothing.
#pragma once

namespace murmelix::support::json::blocks {

struct Progress {
    const char* in;
    char* out;
};

// Escapes `"` and `\` while no control byte comes, up to `end`. Writes up to 8 bytes past the
// escaped text's end.
Progress escape(const char* in, const char* end, char* out);

// Copies string text, taking the one-letter escapes other than `\\`, up to `end` or the first
// block holding the string's end, a control byte, `\\` or `\u`. Sets `non_ascii` when a copied
// byte is not ASCII. Writes up to 8 bytes past the copied text's end.
Progress unescape(const char* in, const char* end, char* out, bool& non_ascii);

}  // namespace murmelix::support::json::blocks
