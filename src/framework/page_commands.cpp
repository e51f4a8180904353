#include "framework/page_commands.h"

#include "framework/grants.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

PageOwner PageCall::owner() const { return PageOwner{&window, window.page_generation()}; }

const Json* PageCall::member(std::string_view key) const {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

std::string PageCall::invalid(std::string_view key, std::string_view detail) const {
  return invalid_args(key, name, detail);
}

Result<std::optional<std::string>> PageCall::optional_string(std::string_view key) const {
  const Json* value = member(key);
  if (!value) return std::optional<std::string>();
  auto text = read_string(*value);
  if (!text) return unexpected(invalid(key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> PageCall::optional_bool(std::string_view key) const {
  const Json* value = member(key);
  if (!value) return std::optional<bool>();
  auto flag = read_bool(*value);
  if (!flag) return unexpected(invalid(key, flag.error()));
  return std::optional<bool>(*flag);
}

Result<std::optional<double>> PageCall::optional_number(std::string_view key) const {
  const Json* value = member(key);
  if (!value) return std::optional<double>();
  auto number = read_f64(*value);
  if (!number) return unexpected(invalid(key, number.error()));
  return std::optional<double>(*number);
}

Result<double> PageCall::number(std::string_view key) const {
  VELQ_ASSIGN_OR_RETURN(auto value, args.value(key));
  auto number = read_f64(value);
  if (!number) return unexpected(invalid(key, number.error()));
  return *number;
}

void add_resource_commands(PageCommandTable& table) {
  table[page_command_name("resources", "close")] = [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto rid, call.args.value("rid"));
    VELQ_RETURN_IF_ERROR(call.resources.close(call.owner(), rid));
    return Json();
  };
}

PageCommandTable make_page_commands() {
  PageCommandTable table;
  add_app_commands(table);
  add_path_commands(table);
  add_image_commands(table);
  add_menu_commands(table);
  add_tray_commands(table);
  add_window_commands(table);
  add_resource_commands(table);
  return table;
}

}  // namespace velq::framework
