// The OSC server: liblo's UDP server polled from the window loop, so every action runs on the GL thread.
#include "control/osc_control.h"

#include <lo/lo.h>

#include <cmath>
#include <cstdio>
#include <string_view>

namespace fxhost {

namespace {
std::string gServerError;
void RememberServerError(int, const char* message, const char* where) {
  gServerError = std::string(message ? message : "?") + (where ? std::string(" (") + where + ")" : "");
}
}  // namespace

struct OscControl::State {
  lo_server server = nullptr;
  ControlActions actions;

  static int Handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self) {
    static_cast<State*>(self)->Dispatch(path, types, argv, argc, message);
    return 0;
  }

  void Reply(lo_message message, const std::string& text) {
    lo_address to = lo_message_get_source(message);
    if (to) lo_send_from(to, server, LO_TT_IMMEDIATE, "/fxhost/error", "s", text.c_str());
  }

  // A number argument of any OSC number type.
  static bool Number(char type, const lo_arg* arg, double* value) {
    switch (type) {
      case LO_FLOAT: *value = arg->f; return true;
      case LO_DOUBLE: *value = arg->d; return true;
      case LO_INT32: *value = arg->i; return true;
      case LO_INT64: *value = static_cast<double>(arg->h); return true;
      default: return false;
    }
  }

  void Dispatch(const char* pathText, const char* types, lo_arg** argv, int argc, lo_message message) {
    const std::string_view path(pathText);
    if (path == "/tap" && argc == 0) return actions.tap();
    if (path == "/pause" && argc == 0) return actions.pause();
    if (path == "/preset") {
      if (argc != 1 || types[0] != LO_STRING) return Reply(message, "/preset takes one string: the preset file");
      std::string why;
      if (!actions.loadPreset(&argv[0]->s, &why)) Reply(message, why);
      return;
    }
    constexpr std::string_view kParam = "/param/";
    if (!path.starts_with(kParam)) return Reply(message, "unknown address " + std::string(path));
    const std::string name(path.substr(kParam.size()));
    const int index = hostkit::FindParamByName(actions.params, name);
    if (index < 0) return Reply(message, "unknown parameter " + name + " in " + std::string(path));
    const hostkit::ParamDescription& p = actions.params[static_cast<size_t>(index)];
    if (argc != 1) return Reply(message, std::string(path) + " takes one value");
    const bool option = p.type == ffgl::kTypeOption;
    double value = 0.0;
    if (option && types[0] == LO_STRING) {
      for (size_t k = 0; k < p.options.size(); ++k)
        if (p.options[k] == &argv[0]->s) return actions.set(p.index, static_cast<float>(k));
      return Reply(message, "no option '" + std::string(&argv[0]->s) + "' in " + p.name);
    }
    if (!Number(types[0], argv[0], &value)) return Reply(message, std::string(path) + " takes a number");
    const double lo = option ? 0.0 : p.minimum;
    const double hi = option ? static_cast<double>(p.options.size()) - 1.0 : p.maximum;
    if (!std::isfinite(value) || value < lo || value > hi) {
      char text[160];
      std::snprintf(text, sizeof text, "%g is out of range for %s: %g to %g", value, p.name.c_str(), lo, hi);
      return Reply(message, text);
    }
    actions.set(p.index, static_cast<float>(value));
  }
};

OscControl::OscControl() = default;
OscControl::~OscControl() { Close(); }

bool OscControl::Open(int port, ControlActions actions, std::string* error) {
  Close();
  gServerError.clear();
  const std::string portText = std::to_string(port);
  lo_server server = lo_server_new_with_proto(port > 0 ? portText.c_str() : nullptr, LO_UDP, RememberServerError);
  if (!server) {
    *error = "OSC: cannot listen on UDP port " + portText + ": " + gServerError;
    return false;
  }
  state = std::make_unique<State>();
  state->server = server;
  state->actions = std::move(actions);
  lo_server_add_method(server, nullptr, nullptr, &State::Handle, state.get());
  return true;
}

bool OscControl::IsOpen() const { return state != nullptr; }

int OscControl::Port() const { return state ? lo_server_get_port(state->server) : 0; }

int OscControl::Poll() {
  if (!state) return 0;
  int handled = 0;
  while (lo_server_recv_noblock(state->server, 0) > 0) ++handled;
  return handled;
}

void OscControl::Close() {
  if (!state) return;
  lo_server_free(state->server);
  state.reset();
}

}  // namespace fxhost
