// The bridge: script messages of the pages in, their answers and the events to pages out.

#include <malloc.h>
#include <exception>

#include "base/hex.h"
#include "base/workers.h"
#include "framework/args.h"
#include "framework/bridge_scripts.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

namespace {

// A Responder over a WebKit script message reply; answers go out on the main thread. A large
// answer is handed to the relay of the document that asked (a function call's argument) under a
// fresh token first, one at a time (GtkApp::admit_carry); the reply then only names the token.
class ScriptResponder final : public Responder {
 public:
  ScriptResponder(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* context,
                  std::weak_ptr<GtkWindowImpl> window, std::uint64_t generation)
      : app_(app),
        refs_(std::make_shared<Refs>(app, reply, context)),
        window_(std::move(window)),
        generation_(generation) {}
  ~ScriptResponder() override {
    if (!answered_.exchange(true)) deliver(false, "the call ended without an answer");
    // The last reference goes on the main thread, after any send still queued there.
    if (!app_.is_main_thread()) app_.post([refs = std::move(refs_)] {});
  }
  // The relay's mark of the document that sent the message.
  void set_page(std::string page) { page_ = std::move(page); }
  void resolve(Json value) override { resolve_text(to_json_text(value)); }
  void resolve_text(std::string json_text) override {
    if (answered_.exchange(true)) return;
    if (json_text.size() > kInlineBodyLimit) return carry(std::move(json_text));
    deliver(true, std::move(json_text));
  }
  void reject(std::string error) override {
    if (answered_.exchange(true)) return;
    deliver(false, std::move(error));
  }
  bool answered() const override { return answered_; }

 private:
  // The reply and its JS context, held until the last holder (a queued send, or the responder)
  // lets go on the main thread. Let go elsewhere (the loop has ended) they are left to the exit.
  struct Refs {
    Refs(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* context)
        : app(app),
          reply(webkit_script_message_reply_ref(reply)),
          context(JSC_CONTEXT(g_object_ref(context))) {}
    ~Refs() {
      if (!app.is_main_thread()) return;
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
    GtkApp& app;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // Main thread.
  static void send(const Refs& refs, bool ok, const std::string& text) {
    if (ok) {
      JSCValue* value = jsc_value_new_string(refs.context, text.c_str());
      webkit_script_message_reply_return_value(refs.reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(refs.reply, text.c_str());
    }
  }

  void on_main(std::function<void()> task) {
    if (app_.is_main_thread()) {
      task();
    } else {
      app_.post(std::move(task));
    }
  }

  // The send holds the reply and context until it has run.
  void deliver(bool ok, std::string text) {
    on_main([ok, text = std::move(text), refs = refs_] { send(*refs, ok, text); });
  }

  // A large answer's text, held by the argument WebKit reads; its heap goes back once let go.
  struct Carried {
    std::string text;
    GtkApp* app;
  };
  // What the function call's end needs: the reply to send and the token to name.
  struct Handed {
    std::shared_ptr<Refs> refs;
    std::string token;
    GtkApp* app;
  };

  void carry(std::string text) {
    on_main([app = &app_, refs = refs_, weak = window_, generation = generation_, page = page_,
             text = std::move(text)]() mutable {
      app->admit_carry([app, refs = std::move(refs), weak = std::move(weak), generation,
                        page = std::move(page), text = std::move(text)]() mutable {
        hand_over(*app, std::move(refs), weak, generation, page, std::move(text));
      });
    });
  }

  // Main thread, in the hand-over's turn; carry_ended follows once it is done.
  static void hand_over(GtkApp& app, std::shared_ptr<Refs> refs,
                        const std::weak_ptr<GtkWindowImpl>& weak, std::uint64_t generation,
                        const std::string& page, std::string text) {
    auto window = weak.lock();
    if (!window || window->gone() || window->page_generation() != generation || page.empty()) {
      send(*refs, false, "the page that made the call has gone");
      return app.carry_ended();
    }
    // Made first: nothing is held yet if it throws.
    std::string token = random_token();
    auto* carried = new Carried{std::move(text), &app};
    // The text's own terminating NUL ends the GVariant string.
    GBytes* bytes = g_bytes_new_with_free_func(
        carried->text.c_str(), carried->text.size() + 1,
        [](gpointer p) {
          auto* carried = static_cast<Carried*>(p);
          GtkApp* app = carried->app;
          delete carried;
          app->release_large_memory();
        },
        carried);
    auto* handed = new Handed{std::move(refs), std::move(token), &app};
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "page", g_variant_new_string(page.c_str()));
    g_variant_dict_insert_value(&dict, "token", g_variant_new_string(handed->token.c_str()));
    g_variant_dict_insert_value(&dict, "text",
                                g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE));
    g_bytes_unref(bytes);
    webkit_web_view_call_async_javascript_function(
        window->view(), kCarryScript, -1, g_variant_dict_end(&dict), kBridgeWorld, nullptr, nullptr,
        &ScriptResponder::on_carried, handed);
  }

  static void on_carried(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Handed> handed(static_cast<Handed*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, &error);
    const bool kept = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    g_clear_error(&error);
    if (!kept) {
      send(*handed->refs, false, "the page that made the call has gone");
    } else {
      send(*handed->refs, true, std::string(kCarriedMarker) + handed->token);
    }
    handed->app->carry_ended();
  }

  GtkApp& app_;
  std::shared_ptr<Refs> refs_;
  std::weak_ptr<GtkWindowImpl> window_;
  std::uint64_t generation_;
  std::string page_;
  std::atomic<bool> answered_{false};
};

}  // namespace

namespace {
std::string event_script(const std::string& event, const std::string& payload_json) {
  return "window.__VELQ__&&window.__VELQ__.event(" + to_json_text(Json(event)) + "," +
         payload_json + ")";
}
}  // namespace

void GtkApp::emit(std::string event, Json payload) {
  emit_text(std::move(event), to_json_text(payload));
}

void GtkApp::emit_text(std::string event, std::string payload_json) {
  std::string script = event_script(event, payload_json);
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard<std::mutex> hold(windows_mutex_);
    for (const auto& [label, impl] : windows_) all.push_back(impl);
  }
  for (auto& w : all) w->eval(script);
}

void GtkApp::emit_to(std::string label, std::string event, Json payload) {
  emit_to_text(std::move(label), std::move(event), to_json_text(payload));
}

void GtkApp::emit_to_text(std::string label, std::string event, std::string payload_json) {
  if (auto w = window(label)) w->eval(event_script(event, payload_json));
}

void GtkApp::on_script_message(GtkWindowImpl& window, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
  auto responder = std::make_unique<ScriptResponder>(*this, reply, jsc_value_get_context(value),
                                                     window.weak_from_this(),
                                                     window.page_generation());
  char* raw = jsc_value_to_string(value);
  auto envelope = read_envelope(raw ? raw : "");
  g_free(raw);
  if (!envelope) {
    responder->reject(envelope.error());
    return;
  }
  responder->set_page(envelope->page);
  const std::string name = envelope->cmd;
  const std::string& href = envelope->href;
  // The page that made the call is the committed one. An address of another origin means the
  // call raced a navigation: refuse it rather than judge it by the wrong page.
  const std::string& url = window.committed_url();
  if (url.empty() || (href != url && url_origin(href) != url_origin(url)) ||
      !config_.grants.knows(name)) {
    responder->reject(config_.grants.knows(name) ? not_allowed_error(name) : not_found_error(name));
    return;
  }
  if (auto refusal = config_.grants.check(name, window.label(), url)) {
    responder->reject(*refusal);
    return;
  }

  if (envelope->upload != BodyUpload::kNone) {
    std::string token = window.expect_upload(window.page_generation(),
                                             {name, url, envelope->upload});
    if (token.empty()) return responder->reject("the page that made the call has gone");
    return responder->resolve_text(std::string(kUploadMarker) + token);
  }
  run_call(window, name, url, std::move(*envelope), std::move(responder));
}

void GtkApp::run_call(GtkWindowImpl& window, const std::string& name, const std::string& url,
                      Envelope body, std::unique_ptr<Responder> responder) {
  if (name.starts_with("velq:")) {
    framework_command(window, name, body.json ? body.json->value : Json(), *responder);
    return;
  }
  auto weak = window.weak_from_this();
  std::uint64_t generation = window.page_generation();
  auto call = std::make_shared<Call>(
      *this, name, std::move(body.json), std::move(body.bytes), window.label(), url,
      std::move(responder),
      [weak, generation](std::uint64_t id) -> Result<std::shared_ptr<PageChannel>> {
        auto w = weak.lock();
        if (!w) {
          auto closed = std::make_shared<PageStream>(id, std::string());
          closed->close();
          return std::shared_ptr<PageChannel>(closed);
        }
        return std::shared_ptr<PageChannel>(w->channel(id, generation));
      });
  bool handled = false;
  try {
    handled = config_.handler && config_.handler(call);
  } catch (const std::exception& error) {
    call->reject(error.what());
    return;
  } catch (...) {
    call->reject("Command " + name + " failed.");
    return;
  }
  if (!handled) call->reject(not_found_error(name));
}

void GtkApp::framework_command(GtkWindowImpl& window, const std::string& name, const Json& body,
                               Responder& responder) {
  if (name == page_commands::kChannelOpen) {
    Args args(name, &body, nullptr, false);
    auto id = args.value("id");
    if (!id) return responder.reject(id.error());
    auto number = read_u64(*id);
    if (!number) return responder.reject(invalid_args("id", name, number.error()));
    return responder.resolve(window.channel(*number, window.page_generation())->token());
  }
  auto it = page_commands_.find(name);
  if (it == page_commands_.end()) return responder.reject(not_found_error(name));
  PageCall call{*this, window, name, body, Args(name, &body, nullptr, false), resources_};
  try {
    auto answer = it->second(call);
    answer ? responder.resolve(std::move(*answer)) : responder.reject(answer.error());
  } catch (const std::exception& error) {
    responder.reject(error.what());
  } catch (...) {
    responder.reject("Command " + name + " failed.");
  }
}

void GtkApp::admit_carry(std::function<void()> start) {
  carries_waiting_.push_back(std::move(start));
  start_carries();
}

void GtkApp::carry_ended() {
  --carrying_;
  start_carries();
}

void GtkApp::start_carries() {
  // A small answer queued behind them waits for no more than this many.
  constexpr int kCarriesAtOnce = 1;
  // A hand-over that ends at once (its page has gone) comes back here: the loop further up the
  // stack goes on, so many such ends in a row never nest.
  if (starting_carries_) return;
  starting_carries_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{starting_carries_};
  std::exception_ptr failure;
  while (carrying_ < kCarriesAtOnce && !carries_waiting_.empty()) {
    auto next = std::move(carries_waiting_.front());
    carries_waiting_.pop_front();
    ++carrying_;
    try {
      next();
    } catch (...) {
      // A start that threw handed nothing over: its slot is free for those still waiting.
      --carrying_;
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void GtkApp::release_large_memory() {
  try {
    Workers::shared().run([] { malloc_trim(0); });
  } catch (...) {
  }
}

}  // namespace velq::framework
