// SPDX-License-Identifier: MIT
// The operator's inputs decoded once from key events, and the reply byte as
// a function of them, the panel byte and the blink phase.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "app/operator_inputs.h"
#include "link/link.h"
#include "platform/keys.h"
#include "platform/stdin_keys.h"

namespace {

using namespace hmi;
using Act = OperatorInputs::Action;

KeyEvent Dn(Key k, char ch = 0) {
    return {k, true, ch};
}
KeyEvent Up(Key k, char ch = 0) {
    return {k, false, ch};
}

// One event and then every key it queued: what the main loop is asked.
Act Feed(OperatorInputs& in, const KeyEvent& e, uint32_t replies) {
    Act a = in.Apply(e, replies);
    while (in.KeyWaiting())
        if (const Act b = in.Step(); b != Act::None) a = b;
    return a;
}

class Inputs : public ::testing::Test {};

// Event sequences in keyboard mode, with reply bytes going out between them
// (each event is applied with the count of reply bytes sent so far): the
// soft keys held, the switch, and what each key asks of the main loop.
TEST_F(Inputs, EventsToTheReplyBytesInputs) {
    struct Step {
        KeyEvent e;
        uint32_t replies;
        Act act;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        uint8_t byte; // the published OperatorKeys afterwards
    };
    const Case cases[] = {
        {"nothing", {}, 0x00},
        {"F1 and F3 held, switch 6",
         {{Dn(Key::F1), 0, Act::None}, {Dn(Key::F3), 0, Act::None}, {Dn(Key::Char, '6'), 0, Act::None}},
         0x55},
        {"F4 held, switch 8", {{Dn(Key::Char, '8'), 0, Act::None}, {Dn(Key::F4), 0, Act::None}}, 0x78},
        {"all four, F2 let go after two replies, switch 3",
         {{Dn(Key::F1), 0, Act::None},
          {Dn(Key::F2), 0, Act::None},
          {Dn(Key::F3), 0, Act::None},
          {Dn(Key::F4), 0, Act::None},
          {Dn(Key::Char, '3'), 0, Act::None},
          {Up(Key::F2), 2, Act::None}},
         0x2D},
        {"F1 held over replies and let go", {{Dn(Key::F1), 5, Act::None}, {Up(Key::F1), 9, Act::None}}, 0x00},
        {"a repeat keeps the key's start",
         {{Dn(Key::F1), 5, Act::None}, {Dn(Key::F1), 6, Act::None}, {Up(Key::F1), 7, Act::None}},
         0x00},
        {"F5, F6 and others are no soft keys",
         {{Dn(Key::F5), 0, Act::None}, {Dn(Key::F6), 0, Act::ToggleDebug}, {Dn(Key::Up), 0, Act::None}},
         0x00},
        {"digits 1 to 8 only; 0 and 9 leave the switch",
         {{Dn(Key::Char, '2'), 0, Act::None},
          {Dn(Key::Char, '0'), 0, Act::None},
          {Dn(Key::Char, '9'), 0, Act::None},
          {Up(Key::Char, '7'), 0, Act::None}},
         0x10},
        {"Esc ends, on its press only", {{Up(Key::Esc), 0, Act::None}, {Dn(Key::Esc), 0, Act::Quit}}, 0x00},
        {"Print takes a screenshot",
         {{Dn(Key::Print), 0, Act::Screenshot}, {Up(Key::Print), 0, Act::None}},
         0x00},
        {"a release of a key never held", {{Up(Key::F2), 0, Act::None}}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OperatorInputs in(false);
        for (const Step& s : c.steps) EXPECT_EQ(Feed(in, s.e, s.replies), s.act);
        EXPECT_EQ(in.Byte(), c.byte);
        EXPECT_EQ(in.OperatorKeys().load(), c.byte);
        EXPECT_FALSE(in.Pending());
    }
}

// The soft keys count at once; the other keys wait in order and Step takes
// one at a time, as the main loop takes one a pass.
TEST_F(Inputs, OtherKeysOneAStepInOrder) {
    OperatorInputs in(false);
    in.Apply(Dn(Key::Char, '5'), 0);
    in.Apply(Dn(Key::Char, '3'), 0);
    in.Apply(Dn(Key::F1), 0);
    in.Apply(Up(Key::Char, '3'), 0); // a release queues nothing
    in.Apply(Dn(Key::F6), 0);
    in.Apply(Dn(Key::Esc), 0);
    EXPECT_EQ(in.Byte(), 0x01) << "F1 at once, the digits still waiting";
    EXPECT_EQ(in.Step(), Act::None);
    EXPECT_EQ(in.Byte(), 0x41);
    EXPECT_EQ(in.Step(), Act::None);
    EXPECT_EQ(in.Byte(), 0x21);
    EXPECT_EQ(in.Step(), Act::ToggleDebug);
    EXPECT_EQ(in.Step(), Act::Quit);
    EXPECT_FALSE(in.KeyWaiting());
    EXPECT_EQ(in.Step(), Act::None);
    // A full queue drops what comes after it.
    for (int i = 0; i < 70; i++) in.Apply(Dn(Key::Char, i < 64 ? '2' : '7'), 0);
    int n = 0;
    while (in.KeyWaiting()) in.Step(), n++;
    EXPECT_EQ(n, 64);
    EXPECT_EQ(in.Byte() >> 4, 1);
}

// A soft key pressed and let go before a reply byte could carry it stays held
// until two more reply bytes have gone out (the first may have been made
// before the press): "press F1" on standard input reaches the controller.
TEST_F(Inputs, PressIsHeldUntilAReplyByteCarriesIt) {
    OperatorInputs in(false);
    ASSERT_TRUE(HandleKeyLine("press F1"));
    for (KeyEvent e; NextKey(e);) in.Apply(e, 100);
    EXPECT_EQ(in.OperatorKeys().load(), 0x01);
    EXPECT_TRUE(in.Pending());
    in.Update(101);
    EXPECT_EQ(in.OperatorKeys().load(), 0x01) << "one reply byte may have been made before the press";
    in.Update(102);
    EXPECT_EQ(in.OperatorKeys().load(), 0x00);
    EXPECT_FALSE(in.Pending());
    // Pressed again while waiting: held from the new press.
    in.Apply(Dn(Key::F2), 200);
    in.Apply(Up(Key::F2), 200);
    in.Apply(Dn(Key::F2), 201);
    in.Apply(Up(Key::F2), 201);
    in.Update(202);
    EXPECT_EQ(in.OperatorKeys().load(), 0x02);
    in.Update(203);
    EXPECT_EQ(in.OperatorKeys().load(), 0x00);
    // The count wraps.
    in.Apply(Dn(Key::F3), 0xFFFFFFFFu);
    in.Apply(Up(Key::F3), 0xFFFFFFFFu);
    in.Update(0);
    EXPECT_EQ(in.OperatorKeys().load(), 0x04);
    in.Update(1);
    EXPECT_EQ(in.OperatorKeys().load(), 0x00);
}

// In panel mode the reply is the panel's byte: the keyboard's soft keys are
// let go at once (none is waited for) and the switch is still kept.
TEST_F(Inputs, PanelModeWaitsForNoReply) {
    OperatorInputs in(true);
    in.Apply(Dn(Key::F1), 0);
    in.Apply(Up(Key::F1), 0);
    EXPECT_FALSE(in.Pending());
    EXPECT_EQ(in.Byte(), 0x00);
}

// The reply byte: keyboard mode sends the inputs (bit 7 none of them); panel
// mode the panel byte, the idle byte 0x60 without one, and a byte with bit 7
// sounds the beeper in blink phase 1 (the reply is then idle) while phase 0
// turns it off and sends the byte.
TEST(ReplyByte, IsAFunctionOfInputsPanelByteAndBlink) {
    struct Case {
        uint8_t inputs;
        bool panel;
        int panelByte, blink;
        ReplyOut want;
    };
    const Case cases[] = {
        {0x00, false, -1, 0, {0x00, -1}},   {0x55, false, -1, 1, {0x55, -1}},
        {0xFF, false, 0x12, 0, {0x7F, -1}}, // the panel byte is no input of keyboard mode
        {0x2D, true, -1, 1, {0x60, -1}},    // panel mode without a byte: idle, the keys ignored
        {0x00, true, -1, 0, {0x60, 0}},     {0x00, true, 0x35, 1, {0x35, -1}},
        {0x00, true, 0x35, 0, {0x35, 0}},   {0x00, true, 0x81, 1, {0x60, 1}},
        {0x00, true, 0x81, 0, {0x81, 0}},   {0x00, true, 0xFF, 1, {0x60, 1}},
        {0x00, true, 0x00, 1, {0x00, -1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplyOf(c.inputs, c.panel, c.panelByte, c.blink), c.want)
            << std::hex << int(c.inputs) << (c.panel ? " panel " : " keyboard ") << c.panelByte << " blink "
            << c.blink;
}

} // namespace
