// The file dialogs' stand-ins over the real bridge: the asking page alone is asked, and only its
// one reply of the dialog's own kind answers.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::save_dialog_test {
namespace {

using nlohmann::json;
using testing::Page;
using testing::RunningApp;

// The answers the dialogs of "salva" gave, in order, for a test to wait for.
class DialogAnswers {
  public:
    void add(SaveDialogAnswer answer) {
        // Answers are added from the app's runtime while a test waits, so each access to the list
        // takes the lock.
        const std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        added_.notify_all();
    }
    // The answer number `index`, or none after five seconds.
    std::optional<SaveDialogAnswer> wait_for(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (!added_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return answers_.size() > index; })) {
            // Only the outer optional is empty here, meaning that no answer came in time. A cancel
            // comes back as a filled outer optional around an empty answer, so tests check
            // has_value() before they compare.
            return std::nullopt;
        }
        // Returned as a copy, since a later add() may move the list's elements once the lock is
        // gone.
        return answers_[index];
    }
    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return answers_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<SaveDialogAnswer> answers_;
};

// Both references must outlive the wait for the page. The lambda in dialog_dispatcher owns the app
// and the call while it awaits this coroutine.
boost::asio::awaitable<DialogAnswer> ask_dialog(const App& app, const Call& call) {
    if (call.name == "apri") {
        OpenDialog dialog{"Scegli il backup", FileFilter{"Archivio ZIP", {"zip"}}};
        // The argument's presence alone counts, not its value; the page is then shown a null
        // filter.
        if (call.args.contains("senza_filtro")) dialog.filter.reset();
        co_return co_await app.ask_open_path(call.reply, std::move(dialog));
    }
    if (call.name == "cartella") {
        FolderDialog dialog{"Scegli la cartella", std::nullopt};
        if (call.args.contains("da")) dialog.start_folder = call.args.at("da").get<std::string>();
        co_return co_await app.ask_folder_path(call.reply, std::move(dialog));
    }
    // Whatever is neither "apri" nor "cartella" ends here, which is right only because
    // dialog_dispatcher lets no name but "salva" through besides those two.
    SaveDialog dialog;
    dialog.title = "Salva la versione del file";
    dialog.file_name = call.args.value("name", "");
    co_return co_await app.ask_save_path(call.reply, std::move(dialog));
}

// "salva" {name}, "apri" {senza_filtro?} and "cartella" {da?} show their dialog, note the answer
// and reply with it (null for a cancel).
InvokeHandler dialog_dispatcher(std::shared_ptr<DialogAnswers> answers) {
    return [answers](App& app, Call& call) {
        // Decided before the call is moved from, so a call that is turned down is left whole.
        if (call.name != "salva" && call.name != "apri" && call.name != "cartella") return false;
        boost::asio::co_spawn(
            app.runtime(),
            [app, answers, call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
                const DialogAnswer answer = co_await ask_dialog(app, call);
                // Noted before the reply goes out, so a page that has its answer can count on
                // finding it in the list.
                answers->add(answer);
                call.reply.succeed(answer ? json(*answer) : json(nullptr));
            },
            boost::asio::detached);
        return true;
    };
}

// The frame a page gets for a call that succeeded. Dialog replies are calls too and have a frame
// of their own with a null value, even when the reply is ignored.
json answer(const json& id, const json& value) {
    return {{"id", id}, {"ok", true}, {"value", value}};
}

// Gives the dialog's payload, or null for a frame of another event or of none, which is why the
// tests check is_object() before they read a field.
json dialog_event(const json& asked, const std::string& event = "__save_dialog") {
    return asked.value("event", "") == event ? asked.at("payload") : json();
}

class SaveDialogTest : public ::testing::Test {
  protected:
    // The page's "salva" call and the dialog it was shown.
    json ask(Page& page, int id, const std::string& name) {
        page.call(id, "salva", {{"name", name}});
        return dialog_event(page.next_answer().value_or(json()));
    }

    // Declared before run_, whose handler copies this pointer during construction; in the other
    // order the handler would get it before it is set.
    std::shared_ptr<DialogAnswers> answers_ = std::make_shared<DialogAnswers>();
    RunningApp run_{Builder().invoke_handler(dialog_dispatcher(answers_))};
};

TEST_F(SaveDialogTest, OnlyTheAskingPageIsAskedAndItsReplyIsTheAnswer) {
    Page asking(run_.port(), run_.token());
    Page other(run_.port(), run_.token());

    const json shown = ask(asking, 1, "b.txt");
    ASSERT_TRUE(shown.is_object()) << shown;
    EXPECT_EQ(shown.at("title"), "Salva la versione del file");
    EXPECT_EQ(shown.at("name"), "b.txt");
    // Waits 300 ms for a frame that should not come; one that has nothing to do with the dialog is
    // allowed.
    const auto seen = other.next(std::chrono::milliseconds(300));
    EXPECT_TRUE(!seen || dialog_event(*seen).is_null()) << "the other page is not asked";

    asking.call(2, "__save_dialog_reply", {{"id", shown.at("id")}, {"path", "/home/u/b.txt"}});
    // Two frames are due, the reply's own null and the answer to the first call. Their order is
    // not fixed, so each is searched for in both.
    std::vector<json> frames{asking.next_answer().value_or(json()),
                             asking.next_answer().value_or(json())};
    EXPECT_NE(std::ranges::find(frames, answer(2, nullptr)), frames.end());
    EXPECT_NE(std::ranges::find(frames, answer(1, "/home/u/b.txt")), frames.end());
}

TEST_F(SaveDialogTest, AReplyFromAnotherPageOfAnotherShapeOrASecondOneIsIgnored) {
    Page asking(run_.port(), run_.token());
    Page other(run_.port(), run_.token());
    const json shown = ask(asking, 1, "c.txt");
    ASSERT_TRUE(shown.is_object()) << shown;

    // Right id and right shape but the wrong page: the call is answered with null, and the dialog
    // stays open.
    other.call(7, "__save_dialog_reply", {{"id", shown.at("id")}, {"path", "/tmp/altrui"}});
    EXPECT_EQ(other.next_answer(), answer(7, nullptr));
    // In turn a path that is not a string, an id sent as a string, and no fields at all.
    for (const json& malformed : {json{{"id", shown.at("id")}, {"path", 3}},
                                  json{{"id", "1"}, {"path", "/tmp/x"}}, json::object()}) {
        asking.call(8, "__save_dialog_reply", malformed);
        EXPECT_EQ(asking.next_answer(), answer(8, nullptr)) << malformed;
    }

    // A null path is a cancel. As this is the first answer noted, an empty one proves that none of
    // the earlier replies was taken.
    asking.call(9, "__save_dialog_reply", {{"id", shown.at("id")}, {"path", nullptr}});
    const auto cancelled = answers_->wait_for(0);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(*cancelled, std::nullopt) << "no path but the asking page's cancel was taken";
    asking.call(10, "__save_dialog_reply", {{"id", shown.at("id")}, {"path", "/tmp/tardi"}});
    // Up to three frames are due: the answers of calls 9, 1 and 10. Reading on to that of 10 makes
    // sure the late reply has been dealt with before the answers are counted.
    for (int frame = 0; frame < 3; ++frame) {
        const auto next = asking.next_answer();
        if (!next || next->value("id", json()) == 10) break;
    }
    EXPECT_EQ(answers_->count(), 1u);
}

TEST_F(SaveDialogTest, AReplyNamingAPathWithANulIsACancel) {
    Page asking(run_.port(), run_.token());
    const json shown = ask(asking, 1, "d.txt");
    ASSERT_TRUE(shown.is_object()) << shown;
    // The length is given because a plain literal would end at the NUL: 6 bytes of "/tmp/d", the
    // NUL and 4 of ".txt" make 11.
    asking.call(2, "__save_dialog_reply",
                {{"id", shown.at("id")}, {"path", std::string("/tmp/d\0.txt", 11)}});
    const auto taken = answers_->wait_for(0);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, std::nullopt);
}

TEST_F(SaveDialogTest, OpenAndFolderDialogsShowTheirFilterAndStartFolder) {
    Page asking(run_.port(), run_.token());
    struct Case {
        std::string command;
        json args;
        std::string event;
        json shown;  // without the id
    };
    const std::vector<Case> cases{
        {"apri",
         json::object(),
         "__open_dialog",
         {{"title", "Scegli il backup"},
          {"filter", {{"name", "Archivio ZIP"}, {"extensions", {"zip"}}}}}},
        {"apri",
         {{"senza_filtro", true}},
         "__open_dialog",
         {{"title", "Scegli il backup"}, {"filter", nullptr}}},
        {"cartella",
         {{"da", "/home/u/dati"}},
         "__folder_dialog",
         {{"title", "Scegli la cartella"}, {"folder", "/home/u/dati"}}},
        {"cartella",
         json::object(),
         "__folder_dialog",
         {{"title", "Scegli la cartella"}, {"folder", nullptr}}},
    };
    // Each row uses three ids, for the call, the wrong reply and the right one: 1, 2, 3 and then
    // 4, 5, 6.
    int id = 0;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& row = cases[index];
        const int call_id = ++id;
        asking.call(call_id, row.command, row.args);
        json shown = dialog_event(asking.next_answer().value_or(json()), row.event);
        ASSERT_TRUE(shown.is_object()) << row.command << " " << row.args;
        // The id is given out at run time, so it is kept for the replies and taken out before the
        // comparison with the row.
        const json dialog_id = shown.at("id");
        shown.erase("id");
        EXPECT_EQ(shown, row.shown);

        // Another kind's reply to this id is not taken; the own kind's is.
        asking.call(++id, "__save_dialog_reply", {{"id", dialog_id}, {"path", "/tmp/altro"}});
        EXPECT_EQ(asking.next_answer(), answer(id, nullptr));
        // Each kind of dialog has its own reply call, such as "__open_dialog_reply" for
        // "__open_dialog".
        const std::string reply_name = row.event + "_reply";
        const std::string chosen = "/scelto/" + std::to_string(index);
        asking.call(++id, reply_name, {{"id", dialog_id}, {"path", chosen}});
        std::vector<json> frames{asking.next_answer().value_or(json()),
                                 asking.next_answer().value_or(json())};
        EXPECT_NE(std::ranges::find(frames, answer(id, nullptr)), frames.end());
        EXPECT_NE(std::ranges::find(frames, answer(call_id, chosen)), frames.end()) << frames[0];
        // Row and answer share an index because each dialog notes one answer. Had the wrong reply
        // been taken, "/tmp/altro" would stand here instead of the chosen path.
        const auto taken = answers_->wait_for(index);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(*taken, chosen);
    }
}

TEST_F(SaveDialogTest, ADialogWhosePageGoesIsCancelled) {
    {
        Page asking(run_.port(), run_.token());
        ASSERT_TRUE(ask(asking, 1, "d.txt").is_object());
        // The connection goes while the dialog is open and no reply was sent. With no page left to
        // read frames from, the noted answer is the one place where the cancel can be seen.
        asking.drop();
    }
    const auto cancelled = answers_->wait_for(0);
    ASSERT_TRUE(cancelled.has_value()) << "the dialog was left waiting";
    EXPECT_EQ(*cancelled, std::nullopt);
}

}  // namespace
}  // namespace velmora::desktop::save_dialog_test
