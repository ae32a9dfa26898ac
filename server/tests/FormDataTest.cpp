/*
 * Checks how FormData turns a form body into named values and how its decode treats a single text.
 * A body with a broken escape or bytes that are not UTF-8 gives no form at all. A missing name
 * gives a null pointer, so a field without a value, which gives an empty string, can be told from
 * one that was not sent.
 */
#include "server/http/FormData.h"

#include <gtest/gtest.h>

namespace kalmora::server
{

TEST (FormData, DecodesBothSpaceFormsAndUtf8Escapes)
{
    const auto form = FormData::parse ("username=Bob%20Smith&other=Bob+Smith&word=Caf%C3%A9&empty=&bare");
    ASSERT_TRUE (form);
    EXPECT_EQ (*form->get ("username"), "Bob Smith");
    EXPECT_EQ (*form->get ("other"), "Bob Smith");
    EXPECT_EQ (*form->get ("word"), "Caf\xC3\xA9");
    EXPECT_EQ (*form->get ("empty"), "");
    EXPECT_EQ (*form->get ("bare"), "");
    EXPECT_EQ (form->get ("missing"), nullptr);
}

TEST (FormData, KeepsEscapedSeparatorsInsideValues)
{
    // The split at & and = has to come before decoding: an escaped & in the name or = in the value
    // would otherwise cut the field apart.
    const auto form = FormData::parse ("data=%5B1%2C%20%5B0.5%5D%5D&a%26b=x%3Dy%2Bz");
    ASSERT_TRUE (form);
    EXPECT_EQ (*form->get ("data"), "[1, [0.5]]");
    EXPECT_EQ (*form->get ("a&b"), "x=y+z");
}

TEST (FormData, APathSegmentKeepsItsPlusAndMustBeText)
{
    // The flag decides what a plus means: it is kept with false and becomes a space with true.
    EXPECT_EQ (FormData::decode ("Bob+Smith%20Jr", false), "Bob+Smith Jr");
    EXPECT_EQ (FormData::decode ("Bob+Smith", true), "Bob Smith");
    EXPECT_EQ (FormData::decode ("Caf%C3%A9", false), "Caf\xC3\xA9");
    for (const char* segment : { "%", "%4", "%zz", "%FF", "a%00" })
        EXPECT_EQ (FormData::decode (segment, false), std::nullopt) << segment;
}

TEST (FormData, FirstOfRepeatedFieldsWins)
{
    const auto form = FormData::parse ("username=first&username=second");
    ASSERT_TRUE (form);
    EXPECT_EQ (*form->get ("username"), "first");
}

TEST (FormData, RefusesBrokenEscapes)
{
    // Broken escapes, then bytes that are not UTF-8 text: a stray continuation byte, an overlong
    // slash, a surrogate, a zero byte.
    for (const char* body : { "a=%", "a=%4", "a=%zz", "a=%4g&b=1", "%=1", "a=%80", "a=%C0%AF", "a=%ED%A0%80", "a=x%00y",
                              "n%FF=1", "a=%E2%82" })
        EXPECT_FALSE (FormData::parse (body)) << body;
    // An empty body and empty pieces between separators are valid, not broken.
    EXPECT_TRUE (FormData::parse (""));
    EXPECT_TRUE (FormData::parse ("&&a=1&"));
}

} // namespace kalmora::server
