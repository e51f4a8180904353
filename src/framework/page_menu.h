// Menu resources of pages (internal): a tree the page builds and changes, turned into GTK menus
// whenever one is shown (a pop-up, a window's menu bar, a tray icon's menu). Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/page_image.h"
#include "framework/resources.h"

struct _GtkWidget;
using GtkWidget = _GtkWidget;  // GTK's own name for it, without GTK's headers

namespace velq::framework {

class GtkApp;

// The event a page gets when one of its menu items is chosen; the payload is the item's id.
inline constexpr std::string_view kMenuEvent = "velq://menu-event";

class MenuNode final : public Resource {
 public:
  enum class Kind { kMenu, kSubmenu, kItem, kCheck, kSeparator, kIcon };
  MenuNode(Kind kind, std::string id, std::string owner)
      : id(std::move(id)), owner(std::move(owner)), kind_(kind) {}
  // Frees the nodes below that nothing else holds without recursion, however deep the tree.
  ~MenuNode() override;
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;
  std::string_view kind() const override;
  Kind node_kind() const { return kind_; }
  bool holds_items() const { return kind_ == Kind::kMenu || kind_ == Kind::kSubmenu; }
  bool has_text() const { return kind_ != Kind::kMenu && kind_ != Kind::kSeparator; }

  std::string id;
  std::string owner;  // the label of the window whose page gets the activations
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;  // GTK accelerator form ("<Control>q"), empty for none
  std::shared_ptr<PageImage> icon;
  std::vector<std::shared_ptr<MenuNode>> items;

  // Whether `target` is this node or somewhere below it. Each node is visited once, without
  // recursion, so a tree as deep or as shared as a page makes it costs no more than its size.
  bool reaches(const MenuNode& target) const;
  // The first node below this one with the id `wanted`, or null; visited as in reaches().
  std::shared_ptr<MenuNode> find(std::string_view wanted) const;

 private:
  Kind kind_;
};

// How many levels of submenus, and how many widgets in all, one built GTK menu holds at most;
// what lies beyond is left out.
inline constexpr int kMaxMenuDepth = 16;
inline constexpr int kMaxMenuWidgets = 4096;

// A new GtkMenu (floating) with the items of `menu`; activations go to their owners' pages.
GtkWidget* build_gtk_menu(GtkApp& app, const MenuNode& menu);

}  // namespace velq::framework
