/*
 * Tests the table through which session settings are reached by name. A text passes through
 * findSettingsField, setSettingsValue and formatSettingsValue in turn, so parsing, limits and
 * printing are judged together; the number helpers are then tried alone.
 */
#include "session/settings_fields.h"

#include <gtest/gtest.h>

#include <set>

#include "base/number_text.h"

namespace orvanta::session {
namespace {

TEST(SettingsFields, EveryNameIsUniqueAndFoundInAnyCase) {
    std::set<std::string> lowerNames;
    for (const SettingsField& field : settingsFields()) {
        std::string lower(field.name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A failed insert means two names differ at most in case, which would make the lookup
        // ambiguous. The pointer comparison below asks for the table's own entry, not an equal
        // copy.
        EXPECT_TRUE(lowerNames.insert(lower).second) << field.name;
        EXPECT_EQ(findSettingsField(lower), &field);
    }
    EXPECT_EQ(findSettingsField("noSuchField"), nullptr);
}

TEST(SettingsFields, SetAcceptsValidValuesAndRefusesOthers) {
    struct Case {
        const char* field;
        const char* text;
        bool accepted;
        const char* after;  // the printed value afterwards
    };
    const Case cases[] = {
        {"gradientScale", "6", true, "6"},
        {"gradientScale", "9", false, "3"},
        {"gradientScale", "six", false, "3"},
        {"Planet", "false", true, "0"},
        {"Planet", "maybe", false, "1"},
        {"color", "10", true, "10"},
        {"color", "5", false, "99"},
        {"multithreading", "8", true, "8"},
        {"multithreading", "9", false, "1"},
        {"discardFraction", "0.5", true, "0.5"},
        {"discardFraction", "1.5", false, "0.99"},
        {"ObserverLatitude", "-12,5", true, "-12.5"},
        {"outputPrefix", "moon_", true, "moon_"},
        {"outputPrefix", "../x", false, ""},
        {"FFmpegFiles", "mov", true, "mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.text);
        // Fresh settings for each case, so a refused text must leave the default: gradientScale
        // stays 3 after both 9 and six.
        TSessionSettings settings;
        const SettingsField* field = findSettingsField(c.field);
        ASSERT_NE(field, nullptr);
        // The last argument, 8, caps multithreading: 8 is accepted and 9 refused.
        const auto error = setSettingsValue(settings, *field, c.text, 8);
        EXPECT_EQ(!error.has_value(), c.accepted) << error.value_or("");
        EXPECT_EQ(formatSettingsValue(settings, *field), c.after);
    }
}

// The whole text must be a number that fits: 2147483648 is one above the 32-bit maximum and 12abc
// has a tail. A dollar sign or 0x marks hexadecimal, so $1F is 16 + 15 = 31.
TEST(SettingsFields, NumbersReadBackWhateverTheSeparator) {
    EXPECT_EQ(parseInteger(" 42 "), 42);
    EXPECT_EQ(parseInteger("$1F"), 31);
    EXPECT_EQ(parseInteger("0x10"), 16);
    EXPECT_EQ(parseInteger("-2147483648"), INT32_MIN);
    EXPECT_EQ(parseInteger("2147483648"), std::nullopt);
    EXPECT_EQ(parseInteger("12abc"), std::nullopt);
    EXPECT_EQ(parseInteger(""), std::nullopt);
    EXPECT_EQ(parseReal("1,5"), 1.5);
    EXPECT_EQ(parseReal("1e3"), 1000.0);
    EXPECT_EQ(parseReal("inf"), std::nullopt);
    EXPECT_EQ(formatReal(0.1), "0.1");
    EXPECT_EQ(formatReal(45.0), "45");
}

}  // namespace
}  // namespace orvanta::session
