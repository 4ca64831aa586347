// Fakes of the desktop services the tray component talks to, each a real peer on the
// test's session bus: a notification server and a StatusNotifier watcher (with its host).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/desktop_support.h"

namespace zemrix::tray::test {

// org.freedesktop.Notifications: records every notification and emits the server's
// signals on request.
class FakeNotificationServer {
 public:
  // One recorded Notify call. id is the number this fake handed back, the texts are copied from
  // the call's arguments, and image_path is set only when the hints held an image-path string.
  struct Shown {
    std::uint32_t id = 0;
    std::string app_name;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label...
    std::optional<std::string> image_path;
  };

  // capabilities_ is declared before peer_, so it is filled before the service can take a call.
  // The property handler answers nothing, so every property read fails with an unknown-property
  // error.
  explicit FakeNotificationServer(std::vector<std::string> capabilities)
      : capabilities_(std::move(capabilities)),
        peer_(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications", INTERFACE,
            [this](const std::string& method, GVariant* parameters, const std::string&, std::string& error) {
              return answer(method, parameters, error);
            },
            [](const std::string&) -> GVariant* { return nullptr; }) {}

  // Notify answers with this D-Bus error from now on.
  void fail_with(const std::string& message) {
    // The lock is needed because answer runs on the peer's thread while the test thread sets this.
    std::lock_guard lock(mutex_);
    failure_ = message;
  }

  // Returns a copy taken under the lock, so the caller can keep it while the peer thread records
  // more.
  std::vector<std::uint32_t> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // Waits for the `count`th notification and returns it.
  Shown wait_for(std::size_t count) const {
    // count counts from 1, so wait_for(1) gives the first notification. On timeout the test is
    // marked failed and an empty Shown is returned so the caller can go on.
    EXPECT_TRUE(eventually([&] { return shown().size() >= count; })) << "no notification " << count;
    const auto all = shown();
    return all.size() >= count ? all[count - 1] : Shown{};
  }

  void invoke_action(std::uint32_t id, const std::string& key) {
    // Emits the signal a client receives when action key is picked on notification id; the id is
    // not checked against shown_.
    peer_.emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
  }

  // Reason 2 marks a dismissal, unlike the 3 that CloseNotification sends.
  void close(std::uint32_t id) { peer_.emit("NotificationClosed", g_variant_new("(uu)", id, 2u /* dismissed */)); }

 private:
  // BusPeer registers and emits under interfaces[0], so this interface must stay the first in the
  // node.
  static constexpr const char* INTERFACE = R"(<node>
    <interface name="org.freedesktop.Notifications">
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="Notify">
        <arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
        <arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/>
      </method>
      <method name="CloseNotification"><arg type="u"/></method>
      <method name="GetServerInformation">
        <arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/><arg type="s" direction="out"/>
      </method>
      <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
      <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    </interface></node>)";

  // Runs on the peer thread for each method call. A null reply with error empty becomes an empty
  // reply, as for CloseNotification; a null reply with error set becomes a Failed D-Bus error.
  GVariant* answer(const std::string& method, GVariant* parameters, std::string& error) {
    if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "zemrix tests", "1.0", "1.2");
    if (method == "GetCapabilities") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : capabilities_) g_variant_builder_add(&list, "s", capability.c_str());
      return g_variant_new("(as)", &list);
    }
    if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard lock(mutex_);
        closed_.push_back(id);
      }
      peer_.emit("NotificationClosed", g_variant_new("(uu)", id, 3u /* closed by a call */));
      return nullptr;
    }
    if (method != "Notify") {
      error = "unknown method";
      return nullptr;
    }
    // Ids are handed out as 1, 2, 3 in call order. A Notify that fails through failure_ uses up no
    // id.
    std::lock_guard lock(mutex_);
    if (failure_) {
      error = *failure_;
      return nullptr;
    }
    shown_.push_back(parse_notify(parameters, ++last_id_));
    return g_variant_new("(u)", last_id_);
  }

  // replaces, icon and timeout are read only to match the signature and are then dropped. The &s
  // texts borrow from parameters and are copied into Shown, while the extracted as and a{sv}
  // values are new references that VariantPtr releases.
  static Shown parse_notify(GVariant* parameters, std::uint32_t id) {
    const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    VariantPtr owned_actions(actions), owned_hints(hints);
    Shown shown{id, app_name, summary, body, strings_of(actions), std::nullopt};
    const gchar* image = nullptr;
    if (g_variant_lookup(hints, "image-path", "&s", &image)) shown.image_path = image;
    return shown;
  }

  const std::vector<std::string> capabilities_;
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::vector<std::uint32_t> closed_;  // ids asked to close, in order
  std::optional<std::string> failure_;
  std::uint32_t last_id_ = 0;
  BusPeer peer_;  // last: it answers calls as soon as it exists
};

// org.kde.StatusNotifierWatcher: records the items that register, says whether a host
// (a panel) is there, and reads items the way a host does.
class FakeStatusNotifierWatcher {
 public:
  // sender comes from the bus, not from the caller. path holds the string argument exactly as the
  // caller passed it.
  struct Registration {
    std::string sender;  // the item's bus name
    std::string path;    // the item's object path
  };

  explicit FakeStatusNotifierWatcher(bool host_registered)
      : host_registered_(host_registered),
        peer_(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", INTERFACE,
            [this](const std::string& method, GVariant* parameters, const std::string& sender, std::string& error) {
              return answer(method, parameters, sender, error);
            },
            [this](const std::string& property) { return read(property); }) {}

  // Returns the first registration. On timeout the test fails and an empty Registration is
  // returned.
  Registration wait_for_item() const {
    EXPECT_TRUE(eventually([&] { return !registrations().empty(); })) << "no item registered";
    const auto all = registrations();
    return all.empty() ? Registration{} : all.front();
  }

  std::vector<Registration> registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

  // A property of the item, read as the host reads it; std::runtime_error on failure.
  VariantPtr item_property(const Registration& item, const char* property) {
    // Calls Properties.Get from the peer's own connection, so the item sees an ordinary bus
    // client. The unboxed value is a new reference that VariantPtr owns.
    auto reply = peer_.call(item.sender, item.path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
  }

  // The property must be string-typed, such as s or o; the text is copied before value is
  // released.
  std::string item_string(const Registration& item, const char* property) {
    const auto value = item_property(item, property);
    return g_variant_get_string(value.get(), nullptr);
  }

  // The defaults are what an entry keeps when its properties leave out a key.
  struct Entry {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
  };

  // The item's menu, as the host gets it over dbusmenu.
  std::vector<Entry> menu(const Registration& item) {
    // The Menu property gives the dbusmenu object path. GetLayout from parent 0 with depth -1 and
    // no property filter asks for the whole tree, but only the root's direct children become
    // entries, each unboxed from its v. The revision is read and not used.
    const std::string path = item_string(item, "Menu");
    auto reply = peer_.call(item.sender, path, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply.get(), "(u@(ia{sv}av))", &revision, &root);
    VariantPtr owned_root(root);
    VariantPtr children(g_variant_get_child_value(root, 2));
    std::vector<Entry> entries;
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      VariantPtr boxed(g_variant_get_child_value(children.get(), i));
      VariantPtr child(g_variant_get_variant(boxed.get()));
      entries.push_back(entry_of(child.get()));
    }
    return entries;
  }

  // A click on the menu entry `id`, as the host sends it.
  void click(const Registration& item, int id) {
    // Sends an Event of kind clicked with int32 0 as data and timestamp 0, then waits for the
    // empty reply.
    const std::string path = item_string(item, "Menu");
    peer_.call(item.sender, path, "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  }

 private:
  // Only RegisterStatusNotifierItem is answered. The host method is declared but refused, and this
  // fake never emits the signal.
  static constexpr const char* INTERFACE = R"(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" name="service"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" name="service"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    </interface></node>)";

  GVariant* answer(const std::string& method, GVariant* parameters, const std::string& sender, std::string& error) {
    if (method != "RegisterStatusNotifierItem") {
      error = "not supported by this watcher";
      return nullptr;
    }
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    std::lock_guard lock(mutex_);
    registrations_.push_back({sender, service});
    return nullptr;
  }

  // RegisteredStatusNotifierItems joins sender and argument into one string, so sender :1.5 with
  // /StatusNotifierItem gives :1.5/StatusNotifierItem. Unknown names return null, which BusPeer
  // turns into an unknown-property error.
  GVariant* read(const std::string& property) {
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(host_registered_);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    if (property == "RegisteredStatusNotifierItems") {
      std::lock_guard lock(mutex_);
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& item : registrations_) {
        g_variant_builder_add(&list, "s", (item.sender + item.path).c_str());
      }
      return g_variant_builder_end(&list);
    }
    return nullptr;
  }

  // Reads one layout node and drops its children unread. The entry counts as a separator only when
  // type is exactly separator.
  static Entry entry_of(GVariant* item) {
    Entry entry;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(item, "(i@a{sv}@av)", &entry.id, &properties, &children);
    VariantPtr owned_properties(properties), owned_children(children);
    const gchar* text = nullptr;
    gboolean flag = FALSE;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.separator = g_strcmp0(text, "separator") == 0;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    return entry;
  }

  // Fixed at construction, so read uses it without the lock.
  const bool host_registered_;
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
  BusPeer peer_;  // last: it answers calls as soon as it exists
};

}  // namespace zemrix::tray::test
