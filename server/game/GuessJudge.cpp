/*
 * Turns typed text and listed words into one comparable form, then compares the two by regular
 * plural and by single-letter slips. normalise() comes first, since everything else takes its
 * result as it stands and does no folding of its own. One table of plural rules serves both
 * regularPlurals(), which builds plurals, and matches(), which recognises them. judge() brings
 * these together, with slip targets that slipTargets() prepared from the same words. Nothing here
 * keeps state between calls.
 */
#include "server/game/GuessJudge.h"

#include <algorithm>
#include <iterator>

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kalmora::server
{

//==============================================================================
std::string GuessJudge::normalise (std::string_view text)
{
    // ICU calls do nothing once the status holds a failure, so one check after both look-ups
    // covers them.
    UErrorCode status = U_ZERO_ERROR;
    // Compatibility decomposition also splits ligatures and full-width forms apart.
    const auto* nfkd = icu::Normalizer2::getNFKDInstance (status);
    const auto* nfc = icu::Normalizer2::getNFCInstance (status);
    if (U_FAILURE (status))
        return std::string (text);

    // Invalid UTF-8 turns into U+FFFD, which never matches a word.
    const auto input = icu::UnicodeString::fromUTF8 (icu::StringPiece (text.data(), (int32_t) text.size()));
    // Splits an accented letter into its base and marks, é into e and U+0301, so the loop below
    // can drop the mark alone. A failure from here on gives an empty text, which matches() and
    // judge() never accept.
    auto decomposed = nfkd->normalize (input, status);
    if (U_FAILURE (status))
        return {};

    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();)
    {
        const UChar32 c = decomposed.char32At (i);
        if (u_charType (c) != U_NON_SPACING_MARK)
            stripped.append (c);
        // A code point outside the basic plane takes two UTF-16 units; stepping by one would read
        // its second half as a character.
        i += U16_LENGTH (c);
    }
    // Folding has to come before the article check, which compares with lower-case words only.
    stripped.foldCase();

    // Split at white space, leaving punctuation out of each word, and drop a leading article when a word
    // follows it; the words are joined, so "light bulb", "light-bulb" and "lightbulb" are one form.
    std::vector<icu::UnicodeString> words;
    for (int32_t i = 0; i < stripped.length();)
    {
        while (i < stripped.length() && u_isUWhiteSpace (stripped.char32At (i)))
            i += U16_LENGTH (stripped.char32At (i));
        icu::UnicodeString word;
        while (i < stripped.length() && ! u_isUWhiteSpace (stripped.char32At (i)))
        {
            const UChar32 c = stripped.char32At (i);
            // Punctuation is skipped without ending the word, so "light-bulb" stays one word; a
            // run of punctuation alone leaves an empty word, which is not kept.
            if (! u_ispunct (c))
                word.append (c);
            i += U16_LENGTH (c);
        }
        if (! word.isEmpty())
            words.push_back (std::move (word));
    }
    size_t first = 0;
    const icu::UnicodeString articles[] = { icu::UnicodeString (u"a"), icu::UnicodeString (u"an"), icu::UnicodeString (u"the") };
    // A lone "a" or "the" stays, so a text that is only an article does not become empty.
    if (words.size() > 1 && std::find (std::begin (articles), std::end (articles), words[0]) != std::end (articles))
        first = 1;
    icu::UnicodeString joined;
    for (size_t w = first; w < words.size(); ++w)
        joined.append (words[w]);

    // Recomposes what the decomposition split and the mark filter kept, such as Hangul syllables,
    // so that they count as one letter in codePoints().
    auto composed = nfc->normalize (joined, status);
    if (U_FAILURE (status))
        return {};
    std::string out;
    composed.toUTF8String (out);
    return out;
}

namespace
{
    bool endsWith (std::string_view text, std::string_view end)
    {
        return text.size() >= end.size() && text.substr (text.size() - end.size()) == end;
    }

    bool isVowel (char c)
    {
        return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
    }

    /** One way English makes a regular plural: where the singular ends so, drop `cut` letters and add `ending`. */
    struct PluralRule
    {
        bool (*applies) (std::string_view singular);
        // Counted in bytes, which is enough because the letters cut (y, f, fe) are ASCII.
        size_t cut;
        std::string_view ending;
    };

    bool endsHissingOrO (std::string_view w)
    {
        return endsWith (w, "s") || endsWith (w, "x") || endsWith (w, "z") || endsWith (w, "ch") || endsWith (w, "sh")
               || endsWith (w, "o");
    }

    // Rules overlap on purpose of the first one applying to everything: "box" gives both "boxs"
    // and "boxes". Each condition must guarantee at least `cut` bytes, or the subtraction of `cut`
    // from the length would wrap.
    const PluralRule pluralRules[] = {
        { [] (std::string_view) { return true; }, 0, "s" },
        // Hissing sounds and a final o take -es: boxes, buses, dishes, peaches, potatoes.
        { endsHissingOrO, 0, "es" },
        // A consonant and y: cherry, cherries.
        { [] (std::string_view w) { return w.size() >= 2 && w.back() == 'y' && ! isVowel (w[w.size() - 2]); }, 1, "ies" },
        // leaf, leaves; knife, knives.
        { [] (std::string_view w) { return endsWith (w, "f"); }, 1, "ves" },
        { [] (std::string_view w) { return endsWith (w, "fe"); }, 2, "ves" },
    };

    bool isRegularPlural (std::string_view plural, std::string_view singular)
    {
        if (singular.empty())
            return false;
        return std::any_of (std::begin (pluralRules), std::end (pluralRules), [&] (const PluralRule& rule) {
            if (! rule.applies (singular))
                return false;
            // For "knife" the -ves rule cuts 2 and leaves "kni"; "knives" fits, being 3 + 3 bytes
            // long, starting with "kni" and ending in "ves".
            const auto stem = singular.substr (0, singular.size() - rule.cut);
            return plural.size() == stem.size() + rule.ending.size() && plural.substr (0, stem.size()) == stem
                   && endsWith (plural, rule.ending);
        });
    }

    std::u32string codePoints (std::string_view utf8)
    {
        std::u32string out;
        for (int32_t i = 0; i < (int32_t) utf8.size();)
        {
            UChar32 c = 0;
            // Moves i past the whole sequence, and past at least one byte when it is malformed, so
            // the loop ends.
            U8_NEXT (utf8.data(), i, (int32_t) utf8.size(), c);
            out.push_back ((char32_t) c);
        }
        return out;
    }

    bool oneEditBetween (std::u32string_view a, std::u32string_view b)
    {
        // With the shorter text in a, the unsigned subtraction below cannot wrap, and an added and
        // a dropped letter become one case.
        if (a.size() > b.size())
            std::swap (a, b);
        if (b.size() - a.size() > 1 || a == b)
            return false;
        size_t i = 0;
        // Texts of equal length are known to differ here, so i stops before the end and i + 1 is a
        // valid start for substr. When a is shorter, i may reach its end: "light" and "lights"
        // leave an empty rest on both sides.
        while (i < a.size() && a[i] == b[i])
            ++i;
        if (a.size() < b.size())
            return a.substr (i) == b.substr (i + 1);   // one letter added
        if (a.substr (i + 1) == b.substr (i + 1))
            return true;                                // one letter changed
        // Two neighbours swapped: "lihgt" and "light" part at i = 2, where h and g cross over, and
        // the rest "t" agrees.
        return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr (i + 2) == b.substr (i + 2);
    }
}

std::vector<std::string> GuessJudge::regularPlurals (std::string_view word)
{
    std::vector<std::string> plurals;
    if (! word.empty())
        for (const auto& rule : pluralRules)
            if (rule.applies (word))
                plurals.push_back (std::string (word.substr (0, word.size() - rule.cut)) + std::string (rule.ending));
    return plurals;
}

bool GuessJudge::matches (std::string_view comparableGuess, std::string_view comparableWord)
{
    if (comparableGuess.empty())
        return false;
    return comparableGuess == comparableWord || isRegularPlural (comparableGuess, comparableWord)
           || isRegularPlural (comparableWord, comparableGuess);
}

bool GuessJudge::oneEditApart (std::string_view a, std::string_view b)
{
    return oneEditBetween (codePoints (a), codePoints (b));
}

std::vector<std::u32string> GuessJudge::slipTargets (const std::vector<std::string>& words)
{
    std::vector<std::u32string> targets;
    for (const auto& word : words)
    {
        // The length of the word itself decides, not that of its plural: "lamp" has four letters,
        // so "lamps" is no target either.
        if (codePoints (word).size() < closeFromLetters)
            continue;
        targets.push_back (codePoints (word));
        for (const auto& plural : regularPlurals (word))
            targets.push_back (codePoints (plural));
    }
    return targets;
}

// The order of the checks sets the result: claims first, then plurals, then slips. If "mouse" is
// claimed by another subject, it is wrong for a subject with the word "house", though only one
// letter differs.
GuessJudge::Verdict GuessJudge::judge (std::string_view guess, std::int64_t subject, const std::vector<std::string>& words,
                                       const std::vector<std::u32string>& slipTargets, const Claims& claims)
{
    if (guess.empty())
        return Verdict::wrong;
    // A word of the list is right for its own subject alone, whatever it resembles.
    if (const auto claimed = claims.find (std::string (guess)); claimed != claims.end())
        return claimed->second == subject ? Verdict::right : Verdict::wrong;
    // Catches forms the claims do not hold, such as the singular "cat" where the words have only
    // "cats".
    if (std::any_of (words.begin(), words.end(), [&] (const std::string& word) { return matches (guess, word); }))
        return Verdict::right;
    const auto typed = codePoints (guess);
    return std::any_of (slipTargets.begin(), slipTargets.end(),
                        [&] (const std::u32string& target) { return oneEditBetween (typed, target); })
               ? Verdict::close
               : Verdict::wrong;
}

} // namespace kalmora::server
