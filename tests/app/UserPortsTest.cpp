// The user ports: default answers, the scripted ports of the tests and the terminal ports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ScriptedUserPorts.h"
#include "app/TerminalUserPorts.h"

namespace palomir::app {
namespace {

// The MB_DEFBUTTON bits pick a button within the set, and icon bits play no part. A default index
// beyond the set's buttons falls back to the first, so MB_YESNO|MB_DEFBUTTON3 gives IDYES.
TEST(UserPortsTest, DefaultAnswerIsTheDefaultButtonOfTheSet) {
    const struct {
        uint32_t type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONWARNING, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first one
        {MB_OK | MB_DEFBUTTON2, IDOK},
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultMessageBoxAnswer(c.type), c.answer) << c.type;
}

TEST(UserPortsTest, ScriptedPortsAnswerInOrderAndRecordEveryCall) {
    ScriptedUserPorts ports;
    UserPorts& user = ports;
    // Answers and inputs are queued separately and used in call order per kind. The first box gets
    // IDNO and the second IDCANCEL. A queued nullopt makes that InputLine return a cancel.
    ports.QueueAnswer(IDNO);
    ports.QueueAnswer(IDCANCEL);
    ports.QueueInput("我的站点");
    ports.QueueInput(std::nullopt);

    EXPECT_EQ(user.MessageBox("删除?", MB_YESNO | MB_ICONQUESTION, "Palomir"), IDNO);
    EXPECT_EQ(user.InputLine("请为输出文件输入标题:", "我的日志"), "我的站点");
    EXPECT_EQ(user.MessageBox("again", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(user.InputLine("Rename a to:", "a"), std::nullopt);
    EXPECT_EQ(ports.UnusedAnswerCount(), 0u);
    EXPECT_EQ(ports.UnscriptedCount(), 0u);

    // Nothing queued any more: the defaults answer, and the calls are marked.
    EXPECT_EQ(user.MessageBox("x", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    // An unscripted InputLine returns its default text.
    EXPECT_EQ(user.InputLine("title", "我的日志"), "我的日志");
    EXPECT_EQ(ports.UnscriptedCount(), 2u);

    user.ShowWaitCursor();
    user.ShowWaitCursor();
    user.HideWaitCursor();
    // Two shows minus one hide gives a depth of 1.
    EXPECT_EQ(ports.WaitCursorDepth(), 1);
    user.SetStatusPane(2, "已传输: 1,024bytes");
    user.SetStatusPane(4, "ignored");
    user.RefreshView(View::LogTree);
    user.RefreshView(View::LogTree);
    EXPECT_EQ(ports.StatusPane(2), "已传输: 1,024bytes");
    // The write to pane 4 is still recorded as a call, yet the pane reads back empty.
    EXPECT_EQ(ports.StatusPane(4), "");
    EXPECT_EQ(ports.RefreshCount(View::LogTree), 2u);
    EXPECT_EQ(ports.RefreshCount(View::MainList), 0u);

    const auto boxes = ports.CallsOf(ScriptedUserPorts::CallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "删除?");
    EXPECT_EQ(boxes[0].caption, "Palomir");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].answer, IDNO);
    const auto inputs = ports.CallsOf(ScriptedUserPorts::CallKind::InputLine);
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].defaultText, "我的日志");
    // Every port call is recorded: 3 boxes, 3 inputs, 3 cursor calls, 2 pane writes and 2
    // refreshes make 13.
    EXPECT_EQ(ports.Calls().size(), 13u);
}

// Runs the terminal ports on an input text and collects what they printed.
class TerminalFixture {
public:
    TerminalFixture(const std::string& input, bool interactive) : input_(input) {
        // Empty input reads from /dev/null, so the ports meet end of input at once. input_ is a
        // member so the memory stream's buffer lives as long as the fixture.
        in_ = input_.empty() ? fopen("/dev/null", "r")
                             : fmemopen(input_.data(), input_.size(), "r");
        // open_memstream updates outBuffer_ and outSize_ on each flush. The buffer is freed only
        // after the stream is closed.
        out_ = open_memstream(&outBuffer_, &outSize_);
        ports_.emplace(in_, out_, interactive, true);
    }
    ~TerminalFixture() {
        fclose(in_);
        fclose(out_);
        free(outBuffer_);
    }
    TerminalUserPorts& ports() { return *ports_; }
    // The flush makes outBuffer_ and outSize_ cover everything written so far.
    std::string Output() {
        fflush(out_);
        return std::string(outBuffer_, outSize_);
    }
    // The input not read yet.
    std::string Unread() {
        // Reads from the stream's current position, so it shows how much input a port call
        // consumed.
        std::string rest;
        for (int c; (c = fgetc(in_)) != EOF;) rest.push_back(char(c));
        return rest;
    }

private:
    std::string input_;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    char* outBuffer_ = nullptr;
    size_t outSize_ = 0;
    std::optional<TerminalUserPorts> ports_;
};

// An interactive box reads one line and matches it to a button, so "Yes please" is Yes and "rest"
// stays unread. An empty line takes the default, and a non-button asks again. End of input takes
// Cancel, or No if there is no Cancel. A trailing CR is accepted. A non-interactive or
// single-button box reads nothing.
TEST(UserPortsTest, TerminalQuestionsReadAnAnswerOrFallBack) {
    const struct {
        const char* input;
        bool interactive;
        uint32_t type;
        int answer;
        const char* unread;
    } cases[] = {
        {"n\n", true, MB_YESNOCANCEL, IDNO, ""},
        {"Yes please\nrest\n", true, MB_YESNO, IDYES, "rest\n"},
        {"\n", true, MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO, ""},
        {"x\nC\n", true, MB_YESNOCANCEL, IDCANCEL, ""},  // not a button: asked again
        {"", true, MB_YESNOCANCEL, IDCANCEL, ""},        // end of input: the cautious answer
        {"", true, MB_YESNO, IDNO, ""},
        {"c\r\n", true, MB_OKCANCEL, IDCANCEL, ""},
        {"n\n", false, MB_YESNO, IDYES, "n\n"},  // not interactive: default, nothing read
        {"n\n", false, MB_YESNO | MB_DEFBUTTON2, IDNO, "n\n"},
        {"c\n", true, MB_OK | MB_ICONERROR, IDOK, "c\n"},  // one button: nothing to ask
    };
    for (const auto& c : cases) {
        TerminalFixture terminal(c.input, c.interactive);
        EXPECT_EQ(terminal.ports().MessageBox("同步 a 失败!", c.type), c.answer)
            << c.input << " " << c.type;
        EXPECT_EQ(terminal.Unread(), c.unread) << c.input;
        EXPECT_NE(terminal.Output().find("同步 a 失败!"), std::string::npos);
    }
}

TEST(UserPortsTest, TerminalShowsTextsWithTerminalLineEndsAndTellsTheDefaultItTook) {
    TerminalFixture terminal("", false);
    // "\r\n" in the text prints as "\n", the caption prints in brackets, and the error icon prints
    // as "error:". The chosen default is then printed with the reason.
    EXPECT_EQ(terminal.ports().MessageBox("无法打开文件: \r\n/x/AppLog.ldt",
                                          MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2, "Palomir"),
              IDNO);
    EXPECT_EQ(terminal.Output(),
              "[Palomir] error: 无法打开文件: \n/x/AppLog.ldt\n"
              "(Yes/No) -> No (default; no terminal to ask)\n");
}

// An empty line gives the default, end of input gives nullopt, and a non-interactive call gives
// the default without reading.
TEST(UserPortsTest, TerminalInputLine) {
    const struct {
        const char* input;
        bool interactive;
        std::optional<std::string> answer;
    } cases[] = {
        {"Site list\n", true, "Site list"},
        {"\n", true, "我的日志"},
        {"", true, std::nullopt},  // end of input cancels
        {"typed\n", false, "我的日志"},
    };
    for (const auto& c : cases) {
        TerminalFixture terminal(c.input, c.interactive);
        EXPECT_EQ(terminal.ports().InputLine("请为输出文件输入标题:", "我的日志"), c.answer)
            << c.input;
        EXPECT_NE(terminal.Output().find("请为输出文件输入标题:"), std::string::npos);
    }
}

// Panes 1 and 3 are stored, but only pane 1 is echoed, and its repeated identical value prints
// once. The pane 0 write prints nothing.
TEST(UserPortsTest, TerminalKeepsStatusPanesAndEchoesPaneOneChanges) {
    TerminalFixture terminal("", false);
    terminal.ports().SetStatusPane(1, "队列数: 3");
    terminal.ports().SetStatusPane(1, "队列数: 3");
    terminal.ports().SetStatusPane(3, "速率: 512bytes");
    terminal.ports().SetStatusPane(0, "ignored");
    EXPECT_EQ(terminal.ports().StatusPane(1), "队列数: 3");
    EXPECT_EQ(terminal.ports().StatusPane(3), "速率: 512bytes");
    EXPECT_EQ(terminal.Output(), "队列数: 3\n");
}

}  // namespace
}  // namespace palomir::app
