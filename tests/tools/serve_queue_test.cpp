// kesmzn serve's write queue in-process: how many writes may wait, which later set takes a waiting
// one's place (and which must queue behind it so that the last value asked for stays on the panel), and
// who is answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/serve_state.h"

namespace kesmzn::tool::serve {
namespace {

using namespace std::chrono_literals;

// Tests the serve write queue in-process by calling QueueWrite, NextWrite, TakeRefusedBusy and
// CloseWrites directly on a WriteQueue, with no panel and no driver thread. Each test queues
// requests built by Asking, whose answer callback appends to a vector the test then inspects. It
// reads what waits back through Waiting. The parameterised cases fix which later set joins a
// waiting write and which must queue behind it. The other tests cover the bound on waiting writes,
// one answer shared by joined requesters, the kept stillWanted wish, closing, and taking in order.
PanelWrite Zone(int number, int value) { return {Target::kZone, number, value}; }
PanelWrite Mode(int number, int value) { return {Target::kMode, number, value}; }

// A request whose answers are kept in answers.
WriteRequest Asking(std::vector<PanelWrite> writes, std::vector<WriteResult>& answers) {
    // The callback captures answers by reference, so the vector must outlive every use of the
    // request; each test declares both in the same scope.
    return {std::move(writes), [&answers](const WriteResult& result) { answers.push_back(result); }};
}

// What waits, oldest first: "007 = 2 (2)" for a write two requesters wait for.
std::vector<std::string> Waiting(WriteQueue& queue) {
    std::vector<std::string> waiting;
    for (const QueuedWrite& write : queue.waiting) {
        // The count in parentheses is how many requests were joined into that one write. "003 = 1
        // (2)" is one panel write that two requesters wait for.
        waiting.push_back(WritesText(write.writes) + " (" + std::to_string(write.requesters.size()) + ")");
    }
    return waiting;
}

struct CoalesceCase {
    const char* name;
    std::vector<std::vector<PanelWrite>> requests;  // queued in this order
    // The expected Waiting output, oldest first.
    std::vector<std::string> waiting;
};

class WriteQueueCoalescing : public ::testing::TestWithParam<CoalesceCase> {};

// No answer is expected, because nothing here takes a write with NextWrite or calls a requester's
// answer.
TEST_P(WriteQueueCoalescing, KeepsTheLastValueOfEachAddress) {
    WriteQueue queue;
    std::vector<WriteResult> answers;
    for (const auto& writes : GetParam().requests) QueueWrite(queue, Asking(writes, answers));
    EXPECT_EQ(Waiting(queue), GetParam().waiting);
    EXPECT_TRUE(answers.empty()) << "nothing is answered before the panel took it";
}

INSTANTIATE_TEST_SUITE_P(
    Sets, WriteQueueCoalescing,
    ::testing::Values(
        CoalesceCase{"ASecondSetOfAZoneReplacesTheWaitingOne", {{Zone(3, 2)}, {Zone(3, 1)}}, {"003 = 1 (2)"}},
        CoalesceCase{"ManySetsOfAModeBecomeOne", {{Mode(5, 3)}, {Mode(5, 7)}, {Mode(5, 0)}, {Mode(5, 9)}}, {"S05 = 9 (4)"}},
        CoalesceCase{"AZoneAndTheModeOfItsNumberStayApart", {{Zone(5, 2)}, {Mode(5, 2)}}, {"005 = 2 (1)", "S05 = 2 (1)"}},
        CoalesceCase{"OtherWritesBetweenKeepTheirPlace", {{Zone(3, 2)}, {Zone(4, 2)}, {Zone(3, 1)}}, {"003 = 1 (2)", "004 = 2 (1)"}},
        CoalesceCase{"AWriteOfTheSameRegistersReplacesTheirValues", {{Zone(7, 1), Zone(8, 1)}, {Zone(7, 2), Zone(8, 2)}},
                     {"007 = 2, 008 = 2 (2)"}},
        // A set of one of a multi-register write's addresses does not break it up: it goes after it.
        CoalesceCase{"ASetOfPartOfAWaitingWriteQueuesBehindIt", {{Zone(7, 1), Zone(8, 1)}, {Zone(7, 2)}},
                     {"007 = 1, 008 = 1 (1)", "007 = 2 (1)"}},
        CoalesceCase{"AWriteOverPartOfAWaitingSetQueuesBehindIt", {{Zone(7, 1)}, {Zone(7, 2), Zone(8, 2)}},
                     {"007 = 1 (1)", "007 = 2, 008 = 2 (1)"}},
        // Joining the first set of 007 would let the write between them have the last word.
        CoalesceCase{"ASetJoinsOnlyTheLastWriteOfItsAddress", {{Zone(7, 1)}, {Zone(7, 2), Zone(8, 2)}, {Zone(7, 1)}, {Zone(7, 2)}},
                     {"007 = 1 (1)", "007 = 2, 008 = 2 (1)", "007 = 2 (2)"}}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(WriteQueueBound, RefusesTheWriteBeyondItAtOnceAsBusyButTakesASetThatJoinsAWaitingOne) {
    WriteQueue queue;
    std::vector<WriteResult> answers;
    // Zones 1 to kMostWaitingWrites are all distinct, so none joins another and each takes its own
    // place; the next line asserts that bound is 64.
    for (int zone = 1; zone <= static_cast<int>(kMostWaitingWrites); ++zone) QueueWrite(queue, Asking({Zone(zone, 2)}, answers));
    ASSERT_TRUE(answers.empty());
    ASSERT_EQ(queue.waiting.size(), 64u);

    // Zone 65 matches no waiting write and finds no room, so it is answered at once as busy.
    // TakeRefusedBusy returns the count of refusals and resets it, which is why it gives 1 and
    // then 0.
    QueueWrite(queue, Asking({Zone(65, 2)}, answers));
    ASSERT_EQ(answers.size(), 1u) << "answered at once";
    EXPECT_FALSE(answers[0].ok);
    EXPECT_TRUE(answers[0].busy);
    EXPECT_EQ(answers[0].cause, "the gateway is busy: 64 writes wait");
    EXPECT_EQ(TakeRefusedBusy(queue), 1u);
    EXPECT_EQ(TakeRefusedBusy(queue), 0u) << "counted once";

    // A newer value for a waiting zone takes no room.
    QueueWrite(queue, Asking({Zone(10, 1)}, answers));
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(queue.waiting.size(), 64u);
    // Index 9 holds zone 10, because zones 1 to 64 were queued in order. The newer value replaces
    // the old one in that place and raises its requester count to 2.
    EXPECT_EQ(Waiting(queue)[9], "010 = 1 (2)");

    // Room again once the driver's thread took one.
    ASSERT_TRUE(NextWrite(queue, Clock::now()));
    // After NextWrite removed zone 1, 63 writes wait, so zone 65 now fits at the back. The answer
    // count stays at the one earlier refusal.
    QueueWrite(queue, Asking({Zone(65, 2)}, answers));
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(Waiting(queue).back(), "065 = 2 (1)");
}

TEST(WriteQueueAnswers, EveryRequesterOfAJoinedWriteGetsTheOneAnswer) {
    WriteQueue queue;
    std::vector<WriteResult> first;
    std::vector<WriteResult> second;
    QueueWrite(queue, Asking({Zone(3, 2)}, first));
    QueueWrite(queue, Asking({Zone(3, 1)}, second));
    auto taken = NextWrite(queue, Clock::now());
    ASSERT_TRUE(taken);
    EXPECT_EQ(WritesText(taken->writes), "003 = 1");
    // The test answers the way the driver's thread would, calling each requester once; both
    // requesters' vectors receive the same result.
    for (Requester& requester : taken->requesters) requester.answer(WriteResult{true, {}});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(first[0].ok);
    EXPECT_TRUE(second[0].ok);
    EXPECT_FALSE(NextWrite(queue, Clock::now())) << "one write for both";
}

TEST(WriteQueueAnswers, ARequestersWishIsKeptForTheDriversThreadToAsk) {
    WriteQueue queue;
    std::vector<WriteResult> answers;
    bool wanted = true;
    WriteRequest request = Asking({Zone(3, 2)}, answers);
    // Only this first request carries stillWanted. The second is built by Asking alone and leaves
    // the function empty, which is checked further down.
    request.stillWanted = [&wanted] { return wanted; };
    QueueWrite(queue, std::move(request));
    QueueWrite(queue, Asking({Zone(3, 1)}, answers));
    auto taken = NextWrite(queue, Clock::now());
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->requesters.size(), 2u);
    ASSERT_TRUE(taken->requesters[0].stillWanted);
    // Flipping wanted after the write was taken shows that the queue kept the function itself, so
    // the driver's thread asks at call time rather than seeing a value fixed when the request was
    // queued.
    wanted = false;
    EXPECT_FALSE(taken->requesters[0].stillWanted());
    EXPECT_FALSE(taken->requesters[1].stillWanted) << "an MQTT set has no one to give up";
}

TEST(WriteQueueClose, AnswersEveryWaitingRequesterAndEveryLaterOneWithTheCause) {
    WriteQueue queue;
    std::vector<WriteResult> answers;
    QueueWrite(queue, Asking({Zone(3, 2)}, answers));
    QueueWrite(queue, Asking({Zone(3, 1)}, answers));
    QueueWrite(queue, Asking({Mode(4, 1)}, answers));
    // Closing answers the three requesters of the two waiting writes. The set queued after it is
    // answered at once, giving four answers in all. busy stays false, which sets a closed queue
    // apart from a full one.
    CloseWrites(queue, "the gateway is stopping");
    QueueWrite(queue, Asking({Zone(5, 2)}, answers));
    ASSERT_EQ(answers.size(), 4u);
    for (const WriteResult& answer : answers) {
        EXPECT_FALSE(answer.ok);
        EXPECT_FALSE(answer.busy);
        EXPECT_EQ(answer.cause, "the gateway is stopping");
    }
    EXPECT_TRUE(queue.waiting.empty());
}

TEST(WriteQueueNext, GivesTheOldestAndNothingAfterTheDeadlineWhenEmpty) {
    WriteQueue queue;
    std::vector<WriteResult> answers;
    QueueWrite(queue, Asking({Zone(1, 2)}, answers));
    QueueWrite(queue, Asking({Mode(2, 2)}, answers));
    EXPECT_EQ(WritesText(NextWrite(queue, Clock::now())->writes), "001 = 2");
    EXPECT_EQ(WritesText(NextWrite(queue, Clock::now())->writes), "S02 = 2");
    const auto start = Clock::now();
    // The queue is empty, so NextWrite waits until this absolute deadline and returns nothing; the
    // elapsed-time check shows it blocked rather than returning at once.
    EXPECT_FALSE(NextWrite(queue, start + 50ms));
    EXPECT_GE(Clock::now() - start, 50ms);
}

}  // namespace
}  // namespace kesmzn::tool::serve
