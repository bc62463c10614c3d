// What the window's close does with the changes under way: it waits for them, then asks the page;
// a failure of one it waited for stops it; a second close ends the wait.
#include "src/shell/work_under_way.h"

#include <gtest/gtest.h>

using shell::WorkUnderWay;
using Next = WorkUnderWay::Next;

TEST(WorkUnderWay, TheCloseWaitsForEveryChangeThenAsksThePage) {
    WorkUnderWay work;
    EXPECT_EQ(work.close_requested(), Next::ask_page);  // nothing under way
    const auto del = work.begin("Wird noch gelöscht …");
    const auto send = work.begin("Wird noch gesendet …");
    EXPECT_EQ(work.close_requested(), Next::nothing);
    EXPECT_EQ(work.state(), (nlohmann::json{{"closing", true}, {"failed", false},
                                            {"underWay", {"Wird noch gelöscht …", "Wird noch gesendet …"}}}));
    EXPECT_EQ(work.ended(del, false), Next::nothing);
    EXPECT_EQ(work.ended(send, false), Next::ask_page);
    EXPECT_FALSE(work.closing());
    EXPECT_EQ(work.ended(send, false), Next::nothing);  // an id ends once
}

TEST(WorkUnderWay, AFailureTheCloseWaitedForStopsItAndOnlyAFurtherCloseWaitsAgain) {
    WorkUnderWay work;
    const auto send = work.begin("Wird noch gesendet …");
    const auto flag = work.begin("Lesestatus wird noch gespeichert …");
    EXPECT_EQ(work.close_requested(), Next::nothing);
    EXPECT_EQ(work.ended(send, true), Next::close_stopped);
    EXPECT_EQ(work.state(true),
              (nlohmann::json{{"closing", false}, {"failed", true}, {"underWay", {"Lesestatus wird noch gespeichert …"}}}));
    EXPECT_EQ(work.ended(flag, false), Next::nothing);  // the window stays
    // A failure while no close waits changes nothing either.
    const auto draft = work.begin("Entwurf wird noch gespeichert …");
    EXPECT_EQ(work.ended(draft, true), Next::nothing);
    EXPECT_EQ(work.close_requested(), Next::ask_page);
}

TEST(WorkUnderWay, ASecondCloseWhileItWaitsClosesAtOnce) {
    WorkUnderWay work;
    work.begin("Wird noch verschoben …");
    EXPECT_EQ(work.close_requested(), Next::nothing);
    EXPECT_EQ(work.close_requested(), Next::close_now);
}

TEST(WorkUnderWay, ThePagesLetGoWaitsForAChangeBegunWhileItAsked) {
    WorkUnderWay work;
    EXPECT_EQ(work.close_requested(), Next::ask_page);
    const auto star = work.begin("Stern wird noch gespeichert …");  // while the question is open
    EXPECT_EQ(work.close_confirmed(), Next::nothing);
    EXPECT_TRUE(work.closing());
    EXPECT_EQ(work.ended(star, false), Next::ask_page);
    EXPECT_EQ(work.close_confirmed(), Next::close_now);
}
