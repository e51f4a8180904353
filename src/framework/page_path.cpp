// The path module of the framework's page commands: names of paths, taken apart and put together
// by GLib, and the user's known folders (XDG).
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "framework/grants.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

namespace {

using GString_ = std::unique_ptr<char, decltype(&g_free)>;

std::string take(char* text) {
  GString_ owned(text, &g_free);
  return text ? std::string(text) : std::string();
}

Result<std::vector<std::string>> string_list(PageCall& call, std::string_view key) {
  VELQ_ASSIGN_OR_RETURN(auto value, call.args.value(key));
  auto list = read_string_list(value);
  if (!list) return unexpected(call.invalid(key, list.error()));
  return list;
}

// The extension of the last component, with its dot ("" when there is none; a leading dot
// names a hidden file, not an extension).
std::string extension_of(const std::string& path) {
  std::string base = take(g_path_get_basename(path.c_str()));
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return base.substr(dot);
}

// Lexical normalisation: "." and ".." and repeated separators go, nothing is read from disk.
std::string normalize(const std::string& path) {
  if (path.empty()) return ".";
  if (g_path_is_absolute(path.c_str())) return take(g_canonicalize_filename(path.c_str(), "/"));
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "." : normal;
}

std::string join(const std::vector<std::string>& parts) {
  std::vector<const char*> argv;
  for (const auto& part : parts) {
    if (!part.empty()) argv.push_back(part.c_str());
  }
  argv.push_back(nullptr);
  return normalize(take(g_build_filenamev(const_cast<char**>(argv.data()))));
}

// An absolute path: the parts joined from right to left until one is absolute, then against the
// working folder.
std::string resolve(const std::vector<std::string>& parts) {
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : take(g_build_filename(it->c_str(), path.c_str(), nullptr));
    if (g_path_is_absolute(path.c_str())) break;
  }
  return take(g_canonicalize_filename(path.empty() ? "." : path.c_str(), nullptr));
}

Result<std::string> set(const char* folder, std::string_view what) {
  if (!folder || !*folder) return unexpected("the " + std::string(what) + " folder is not set");
  return std::string(folder);
}

Result<std::string> known_folder(const std::string& name, const std::string& identifier) {
  auto special = [](GUserDirectory which, std::string_view what) {
    return set(g_get_user_special_dir(which), what);
  };
  auto under = [&identifier](Result<std::string> base, std::string_view tail) -> Result<std::string> {
    if (!base) return base;
    std::string path = *base + "/" + identifier;
    if (!tail.empty()) path += "/" + std::string(tail);
    return path;
  };
  if (name == "config") return set(g_get_user_config_dir(), name);
  if (name == "data") return set(g_get_user_data_dir(), name);
  if (name == "cache") return set(g_get_user_cache_dir(), name);
  if (name == "home") return set(g_get_home_dir(), name);
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, name);
  if (name == "documents") return special(G_USER_DIRECTORY_DOCUMENTS, name);
  if (name == "downloads") return special(G_USER_DIRECTORY_DOWNLOAD, name);
  if (name == "pictures") return special(G_USER_DIRECTORY_PICTURES, name);
  if (name == "music") return special(G_USER_DIRECTORY_MUSIC, name);
  if (name == "videos") return special(G_USER_DIRECTORY_VIDEOS, name);
  // GLib falls back to the cache folder; an unset runtime folder is no folder.
  if (name == "runtime") return set(std::getenv("XDG_RUNTIME_DIR"), name);
  if (name == "temp") return set(g_get_tmp_dir(), name);
  if (name == "appConfig") return under(set(g_get_user_config_dir(), "config"), "");
  if (name == "appData") return under(set(g_get_user_data_dir(), "data"), "");
  if (name == "appCache") return under(set(g_get_user_cache_dir(), "cache"), "");
  if (name == "appLog") return under(set(g_get_user_data_dir(), "data"), "logs");
  return unexpected("unknown folder `" + name + "`");
}

}  // namespace

void add_path_commands(PageCommandTable& table) {
  auto path = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("path", op)] = std::move(command);
  };
  path("basename", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto p, call.args.string("path"));
    VELQ_ASSIGN_OR_RETURN(auto ext, call.optional_string("ext"));
    std::string base = take(g_path_get_basename(p.c_str()));
    if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext))
      base.resize(base.size() - ext->size());
    return Json(base);
  });
  path("dirname", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto p, call.args.string("path"));
    return Json(take(g_path_get_dirname(p.c_str())));
  });
  path("extname", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto p, call.args.string("path"));
    return Json(extension_of(p));
  });
  path("is_absolute", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto p, call.args.string("path"));
    return Json(g_path_is_absolute(p.c_str()) != 0);
  });
  path("join", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto parts, string_list(call, "paths"));
    return Json(join(parts));
  });
  path("normalize", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto p, call.args.string("path"));
    return Json(normalize(p));
  });
  path("resolve", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto parts, string_list(call, "paths"));
    return Json(resolve(parts));
  });
  path("resolve_directory", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto folder, call.args.string("directory"));
    VELQ_ASSIGN_OR_RETURN(auto tail, call.optional_string("path"));
    VELQ_ASSIGN_OR_RETURN(auto base, known_folder(folder, call.app.info().identifier));
    if (!tail || tail->empty()) return Json(base);
    if (g_path_is_absolute(tail->c_str()))
      return unexpected("the path `" + *tail + "` under a known folder must be relative");
    return Json(join({base, *tail}));
  });
}

}  // namespace velq::framework
