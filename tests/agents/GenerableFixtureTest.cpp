/*
 * Takes one realistic Swift source through the whole import path: the text is read, parsed, listed
 * as root and selectable types, and two of those types are converted. Outputs and warnings are
 * compared whole, so a change in wording, order or source line shows up as a failure. Each
 * conversion starts again from the same parsed file, which stays unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TypeDescription.hpp"
#include "agents/GenerableImporter.hpp"

namespace {

namespace GI = lumisk::agents::GenerableImporter;
using lumisk::agents::testing::describe;
using lumisk::agents::testing::names;
using lumisk::agents::testing::readFixture;

// A screen's worth of app code: nested types, arrays, optionals, @Guide descriptions, anyOf and
// constraints, documentation comments, with functions, an extension and a preview around them.
TEST(GenerableFixture, TripPlannerConvertsToTheExpectedOutput)
{
    const std::string source = readFixture("TripPlanner.swift");
    ASSERT_FALSE(source.empty());
    const auto parsed = GI::parse(source);
    ASSERT_TRUE(parsed.ok());
    const GI::ParsedFile& file = parsed.value();

    EXPECT_EQ(names(file.types),
              (std::vector<std::string>{"Itinerary", "DayPlan", "Activity", "Kind", "Budget"}));
    // The other four types are each used, directly or through another type, by `Itinerary`, which
    // leaves it as the one root.
    EXPECT_EQ(names(GI::rootTypes(file)), std::vector<std::string>{"Itinerary"});
    EXPECT_EQ(names(GI::selectableTypes(file)),
              (std::vector<std::string>{"Itinerary", "DayPlan", "Activity", "Kind", "Budget"}));

    const auto conversion = GI::convert(file, "Itinerary");
    ASSERT_TRUE(conversion.has_value());
    // Used types are written out in place, not referred to by name, so the expected text is built
    // from the inside out: this goes into `dayPlan`, which goes into `expected`.
    const std::string activity =
        "{type:enum(sightseeing'Sightseeing and walking tours.',foodAndDining,shopping,hotelAndLodging), "
        "title:String 'A short title naming the activity.', "
        "description:String 'A natural language description of the activity', startsAt?:String}";
    const std::string dayPlan =
        "{title:String 'A unique and exciting title for this day plan', activities:[" + activity +
        "] 'The day's activities, in order.', dayNumber:Int 'Constraint: .range(1...14)'}";
    const std::string expected =
        "{title:String 'An exciting name for the trip', "
        "destination:String 'Where the trip takes place, as city and country', "
        "summary:String 'A short paragraph describing the trip.', "
        "days:[" +
        dayPlan +
        "] 'Constraint: .count(3)', "
        "pace:enum(relaxed,balanced,packed) 'How demanding the trip is', "
        "budget?:{total:Double 'Total cost in the local currency — Constraint: .range(0...100_000)', "
        "currency:String, breakdown:String}, "
        "tags?:[String]}";
    EXPECT_EQ(describe(conversion->output), expected);

    // Shared end of three warnings. The same constraints also appear in the expected output as
    // "Constraint: ..." text, after the property's own description if it has one.
    const std::string notEnforced =
        ". The builder has no constraint fields yet, so it was kept as description text — the model sees it, "
        "but it "
        "isn't enforced.";
    std::vector<std::string> warnings;
    for (const auto& w : conversion->warnings) warnings.push_back(w.identity());
    EXPECT_EQ(
        warnings,
        (std::vector<std::string>{
            "58:`startsAt` is a `Date`, which isn't Generable. It was imported as String (e.g. ask for ISO "
            "8601 "
            "text and convert it yourself).",
            "45:`dayNumber` has .range(1...14)" + notEnforced,
            "23:`days` has .count(3)" + notEnforced,
            "73:`Budget` isn't marked @Generable. It was imported anyway; add @Generable before using it "
            "with "
            "guided generation.",
            "75:`total` has .range(0...100_000)" + notEnforced,
            "77:`breakdown` uses a dictionary, which the builder can't represent. It was imported as String.",
        }));

    // Converting an inner type by itself reports just what that type reaches, so none of the
    // warnings above appear here.
    const auto kind = GI::convert(file, "Kind");
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(describe(kind->output),
              "enum(sightseeing'Sightseeing and walking tours.',foodAndDining,shopping,hotelAndLodging)");
    EXPECT_TRUE(kind->warnings.empty());
}

}  // namespace
