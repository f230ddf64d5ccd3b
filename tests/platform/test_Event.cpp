/*
 * Exercises an event's listener list from inside its own callbacks. Listeners append letters to a
 * string, so its text shows who ran and in what order while listeners are added, removed or
 * destroyed during a raise. The last test ties a connection to an owner that its own listener
 * destroys.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using tq80::Event;
using tq80::ScopedConnection;

TEST(Event, ListenersRunInConnectionOrderAndMayAnswerByReference) {
    Event<bool&> event;
    std::string order;
    event.connect([&](bool&) { order += 'a'; });
    event.connect([&](bool& answer) {
        order += 'b';
        answer = true;
    });
    bool answer = false;
    event.raise(answer);
    EXPECT_EQ(order, "ab");
    EXPECT_TRUE(answer);
}

TEST(Event, DisconnectingDuringARaiseIsSafe) {
    Event<> event;
    std::string order;
    Event<>::Id second = 0;
    // The first listener removes itself and the second; a third still runs.
    Event<>::Id first = 0;
    first = event.connect([&] {
        // The first raise gives "13". The listener connected during it waits for the next raise,
        // which adds "34" and connects one more that does not run yet.
        order += '1';
        event.disconnect(first);
        event.disconnect(second);
    });
    second = event.connect([&] { order += '2'; });
    event.connect([&] {
        order += '3';
        event.connect([&] { order += '4'; });
    });
    event.raise();
    EXPECT_EQ(order, "13");
    event.raise();
    EXPECT_EQ(order, "1334");
}

TEST(Event, AHandlerThatDestroysItsOwnerFinishesSafely) {
    Event<> event;
    struct Owner {
        explicit Owner(Event<>& e, std::unique_ptr<Owner>& self) {
            // The closure lives in the event, not in the owner, and after the reset it uses just
            // its local text, never a member.
            conn = ScopedConnection(e, e.connect([&self, this] {
                auto text = std::make_shared<std::string>("still here");
                self.reset(); // destroys this and disconnects
                EXPECT_EQ(*text, "still here");
            }));
        }
        ScopedConnection conn;
    };
    std::unique_ptr<Owner> owner;
    owner = std::make_unique<Owner>(event, owner);
    event.raise();
    EXPECT_EQ(owner, nullptr);
    EXPECT_TRUE(event.empty());
}
