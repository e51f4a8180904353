// The command handler: the 28 command names, their argument decoding and their answers.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "auth/account.h"
#include "base/utf8.h"
#include "base/workers.h"
#include "framework/args.h"
#include "shell/grants.h"
#include "shell/pages.h"
#include "shell/project.h"
#include "shell/shell.h"

namespace velq::shell {
namespace {

using Answer = Result<std::string>;
using framework::Args;

std::string null_text() { return "null"; }

Answer json_answer(const Json& value) { return to_json_text(value); }

Answer void_answer(const Result<void>& done) {
  if (!done) return unexpected(done.error());
  return null_text();
}

// Worker thread. Opens the folder picker on the main thread and waits for it; none when
// cancelled.
std::optional<std::string> await_folder(framework::AppServices& app, const std::string& title) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    std::optional<std::string> folder;
  };
  auto wait = std::make_shared<Wait>();
  app.pick_folder(title, std::nullopt, [wait](std::optional<std::filesystem::path> chosen) {
    std::lock_guard<std::mutex> hold(wait->mutex);
    if (chosen) wait->folder = chosen->string();
    wait->answered = true;
    wait->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(wait->mutex);
  wait->done.wait(lock, [&] { return wait->answered; });
  return wait->folder;
}

// Each worker's number for its failure text, unique among the running calls.
std::atomic<std::uint64_t> next_worker{1};

// Runs a tool body; an escaping failure still answers an object with `error`.
Json guarded_tool(const std::function<Json()>& body) {
  const std::uint64_t worker = next_worker++;
  try {
    return body();
  } catch (const std::exception& failure) {
    return Json{{"error", "Worker " + std::to_string(worker) + " failed with \"" +
                              utf8_lossy(failure.what()) + "\"."}};
  } catch (...) {
    return Json{{"error", "Worker " + std::to_string(worker) + " failed."}};
  }
}

// guarded_tool for a body that answers JSON text.
std::string guarded_tool_text(const std::function<std::string()>& body) {
  std::string text;
  const Json failed = guarded_tool([&] {
    text = body();
    return Json();
  });
  if (!failed.is_null()) return to_json_text(failed);
  return text;
}

}  // namespace

class Shell::Commands {
 public:
  using Body = Answer (*)(Shell&, CommandCall&, const Args&);
  struct Entry {
    Body body;
    bool task;  // runs as a task on the async runtime, which decodes its own arguments
  };

  // The commands, in the order app_commands() lists them.
  static const std::vector<std::pair<std::string_view, Entry>>& list() {
    static const std::vector<std::pair<std::string_view, Entry>> kList = {
        {"account", {&account, false}},
        {"automate", {&automate, false}},
        {"await_code", {&await_code, true}},
        {"ziduviz", {&ziduviz, false}},
        {"finish", {&finish, false}},
        {"focus", {&focus, true}},
        {"keep_tokens", {&keep_tokens, false}},
        {"listen", {&listen, false}},
        {"microphones", {&microphones, false}},
        {"open_callback", {&open_callback, true}},
        {"open_page", {&open_page, false}},
        {"open_url", {&open_url, false}},
        {"origin", {&origin, false}},
        {"pc_call", {&pc_call, true}},
        {"pick_folder", {&pick_folder, true}},
        {"pill", {&pill, false}},
        {"press", {&press, false}},
        {"record_shortcut", {&record_shortcut, true}},
        {"remember_client", {&remember_client, false}},
        {"save_settings", {&save_settings, false}},
        {"settings", {&settings, false}},
        {"sign_out", {&sign_out, false}},
        {"signed_in", {&signed_in, false}},
        {"tasks_rect", {&tasks_rect, false}},
        {"tray_menu", {&tray_menu, false}},
        {"tray_shown", {&tray_shown, false}},
        {"token_failed", {&token_failed, false}},
        {"token_state", {&token_state, false}},
        {"undo", {&undo, false}},
        {"undo_paste", {&undo_paste, false}},
    };
    return kList;
  }

  static const std::unordered_map<std::string_view, Entry>& table() {
    static const std::unordered_map<std::string_view, Entry> kTable(list().begin(), list().end());
    return kTable;
  }

  static Answer run(const Entry& entry, Shell& shell, CommandCall& call) {
    try {
      const Args args(call.name, call.json, call.duplicates, call.json == nullptr);
      return entry.body(shell, call, args);
    } catch (const std::exception& failure) {
      return unexpected(utf8_lossy(failure.what()));
    }
  }

 private:
  static Answer account(Shell& s, CommandCall&, const Args&) {
    return json_answer(s.ports_.auth.account());
  }
  static Answer automate(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto on, args.boolean("on"));
    s.dictation_->automate(on);
    return null_text();
  }
  static Answer await_code(Shell& s, CommandCall&, const Args&) {
    VELQ_ASSIGN_OR_RETURN(auto code, s.ports_.auth.await_code());
    return json_answer(Json(code));
  }
  static Answer ziduviz(Shell& s, CommandCall&, const Args&) {
    return json_answer(s.ports_.tools.ziduviz_status());
  }
  static Answer finish(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto text, args.optional_string("text"));
    s.dictation_->finish(text);
    return null_text();
  }
  static Answer focus(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto value, args.value("args"));
    return json_answer(guarded_tool([&] { return s.ports_.focus.focus_tool(value); }));
  }
  static Answer keep_tokens(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto client, args.string("clientId"));
    auto checked = [&](const Json& value, const DuplicateKeys* dups) -> Result<Json> {
      if (auto error = s.ports_.auth.tokens_error(value, dups)) return unexpected(*error);
      return value;
    };
    VELQ_ASSIGN_OR_RETURN(auto tokens, args.record<Json>("tokens", checked));
    return void_answer(s.ports_.auth.keep_tokens(client, tokens));
  }
  static Answer listen(Shell& s, CommandCall& call, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto id, args.string("channel"));
    VELQ_ASSIGN_OR_RETURN(auto channel, call.channel(id));
    s.dictation_->listen(std::move(channel));
    return null_text();
  }
  static Answer microphones(Shell& s, CommandCall&, const Args&) {
    auto names = s.ports_.microphones.input_device_names();
    return json_answer(names ? Json(*names) : Json::array());
  }
  static Answer open_callback(Shell& s, CommandCall&, const Args&) {
    VELQ_ASSIGN_OR_RETURN(auto port, s.ports_.auth.open_callback());
    return json_answer(Json(port));
  }
  static Answer open_page(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto path, args.string("path"));
    framework::AppWindows& app = s.ports_.app;
    if (app.exists("hub")) {
      const std::string origin = s.ports_.auth.origin();
      if (auto current = app.url("hub"); current && current->rfind(origin, 0) == 0) {
        if (auto target = resolve_url(*current, path)) app.navigate("hub", *target);
      }
    }
    s.hub_.show();
    return null_text();
  }
  static Answer open_url(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto url, args.string("url"));
    if (!url_allowed(url, s.ports_.auth.origin())) {
      return unexpected("Velquor Ziduviz only opens Velquor's own pages.");
    }
    return void_answer(s.ports_.urls.open(url));
  }
  static Answer origin(Shell& s, CommandCall&, const Args&) {
    return json_answer(Json(s.ports_.auth.origin()));
  }
  static Answer pc_call(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto command, args.string("command"));
    VELQ_ASSIGN_OR_RETURN(const Json* value, args.value_in_place("args"));
    return guarded_tool_text([&] { return s.ports_.tools.pc_dispatch_text(command, *value); });
  }
  static Answer pick_folder(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto folder, args.optional_string("folder"));
    return s.pick_folder_body(folder);
  }
  static Answer pill(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto rect, args.four_numbers("rect"));
    s.velq_->bar_rect.set(rect);
    return null_text();
  }
  static Answer press(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto action, args.string("action"));
    s.dictation_->press(action);
    return null_text();
  }
  static Answer record_shortcut(Shell& s, CommandCall&, const Args&) {
    VELQ_ASSIGN_OR_RETURN(auto keys, s.dictation_->record_shortcut());
    return json_answer(Json(keys));
  }
  static Answer remember_client(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto client, args.string("clientId"));
    return void_answer(s.ports_.auth.remember_client(client));
  }
  static Answer save_settings(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(
        auto wanted,
        args.record<Settings>("settings", [](const Json& value, const DuplicateKeys* dups) {
          return read_settings(value, dups);
        }));
    // The new shortcuts are live at once, whatever the save does.
    s.ports_.keys.set_shortcuts(shortcut_list(s.in_effect(wanted)));
    VELQ_RETURN_IF_ERROR(s.store_->update(
        [&](Settings& next) {
          // The chord in effect that the hub was shown, sent back, keeps the stored one.
          if (wanted.shortcut != s.in_effect(next).shortcut) next.shortcut = wanted.shortcut;
          next.shortcuts = wanted.shortcuts;
          next.microphone = wanted.microphone;
          next.edge = wanted.edge;
        },
        [&](const Settings& done) { s.send_settings_event(done); }));
    s.overlays_->place_bar();
    return null_text();
  }
  static Answer settings(Shell& s, CommandCall&, const Args&) {
    OrderedJson answer = settings_json(s.in_effect(s.store_->get()));
    // Only while a first start's settings are not on disk: the hub shows the sentence.
    if (auto unsaved = s.store_->unsaved()) answer["unsaved"] = *unsaved;
    if (!s.ports_.desktop_note.empty()) answer["desktop_note"] = s.ports_.desktop_note;
    return to_json_text(answer);
  }
  static Answer sign_out(Shell& s, CommandCall&, const Args&) {
    return void_answer(s.ports_.auth.sign_out());
  }
  static Answer signed_in(Shell& s, CommandCall&, const Args&) {
    return json_answer(Json(s.ports_.auth.signed_in()));
  }
  // The tray's menu items, for the hub to offer where no tray icon is on screen.
  static Answer tray_menu(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto id, args.string("id"));
    s.hub_.tray_menu_event(id);
    return json_answer(Json(nullptr));
  }
  static Answer tray_shown(Shell& s, CommandCall&, const Args&) {
    return json_answer(Json(s.hub_.tray_on_screen()));
  }
  static Answer tasks_rect(Shell&, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto rect, args.four_numbers("rect"));
    TASKS_RECT.set(rect);
    return null_text();
  }
  static Answer token_failed(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto refused, args.optional_string("token"));
    s.ports_.auth.token_failed(refused);
    return null_text();
  }
  static Answer token_state(Shell& s, CommandCall&, const Args&) {
    auto state = s.ports_.auth.token_state();
    // A keyring that stays locked waits for the person: the hub shows (once until a token is
    // served again), where its page tells them to unlock it.
    if (!state && state.error() == auth::kKeyringLocked && !s.keyring_note_shown_) {
      s.keyring_note_shown_ = true;
      s.hub_.show();
    }
    if (state) s.keyring_note_shown_ = false;
    VELQ_ASSIGN_OR_RETURN(auto answer, std::move(state));
    return json_answer(answer);
  }
  static Answer undo(Shell& s, CommandCall&, const Args&) {
    s.dictation_->undo();
    return null_text();
  }
  static Answer undo_paste(Shell& s, CommandCall&, const Args& args) {
    VELQ_ASSIGN_OR_RETURN(auto text, args.optional_string("text"));
    s.dictation_->undo_paste(text);
    return null_text();
  }
};

const std::vector<std::string>& app_commands() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const auto& [name, entry] : Shell::Commands::list()) names.emplace_back(name);
    return names;
  }();
  return kNames;
}

bool Shell::handle_command(CommandCall& call) {
  const auto& table = Commands::table();
  const auto found = table.find(call.name);
  if (found == table.end() || !velq_) return false;
  const Commands::Entry entry = found->second;
  if (!entry.task) {
    call.respond(Commands::run(entry, *this, call));
    return true;
  }
  auto moved = std::make_shared<CommandCall>(std::move(call));
  start_detached([this, entry, moved] { moved->respond(Commands::run(entry, *this, *moved)); });
  return true;
}

void Shell::send_settings_event(const Settings& settings) {
  ports_.app.emit_all("settings", to_json_text(settings_json(in_effect(settings))));
}

Answer Shell::pick_folder_body(const std::optional<std::string>& folder_arg) {
  std::optional<std::string> chosen = folder_arg;
  if (!chosen) chosen = await_folder(ports_.services, "Pick a folder for your agents");
  if (!chosen) return null_text();
  std::error_code error;
  const std::filesystem::path folder(*chosen);
  if (!std::filesystem::is_directory(folder, error)) return null_text();
  const std::string text = utf8_lossy(*chosen);
  VELQ_RETURN_IF_ERROR(store_->update(
      [&](Settings& next) {
        remember_folder(next.folders, text);
        next.folder = text;
      },
      [&](const Settings& done) { send_settings_event(done); }));
  write_project_files(folder, read_project(folder, ports_.tools.instruction_files(folder)));
  return to_json_text(ports_.tools.ziduviz_status());
}

}  // namespace velq::shell
