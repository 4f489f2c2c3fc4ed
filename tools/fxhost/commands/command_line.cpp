// The option groups several commands share, declared once.
#include "commands/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "plugin_host.h"

namespace fxhost {

// CLI11's ranges let NaN through (every comparison with it is false): a float option is a finite number first.
const CLI::Validator& FiniteNumber() {
  // Built on the first call and shared by every option that uses it. A CLI11 validator returns an
  // empty string to accept the text and a message to reject it.
  static const CLI::Validator finite(
      [](std::string& text) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // The whole text has to be the number: "1.5x" stops at the x, and empty text leaves `end`
        // at the start. isfinite then turns away "nan", "inf" and overflows such as "1e999".
        return end != text.c_str() && *end == '\0' && std::isfinite(v) ? std::string() : "must be a finite number";
      },
      "FINITE");
  return finite;
}

// CLI11 binds the option to the caller's variable and writes to it during parsing, so the variable
// must outlive the parse. The same holds for every pointer passed to the functions below.
void AddPluginArgument(CLI::App* command, std::string* plugin) {
  command->add_option("plugin", *plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
}

void AddChainOption(CLI::App* command, std::vector<std::string>* chain, const std::string& help) {
  command->add_option("--chain", *chain, help);
}

void AddInputOptions(CLI::App* command, std::string* input, std::string* filter, const std::string& inputHelp,
                     const std::string& filterHelp) {
  command->add_option("--input,-i", *input, inputHelp)->default_val("demo");
  command->add_option("--filter", *filter, filterHelp);
}

void AddStartOption(CLI::App* command, int* start, const std::string& help) {
  command->add_option("--start", *start, help)->default_val(0)->check(CLI::Range(0, 1000000));
}

// Sets no default here: without --frames, the value the caller put in *frames stands. Both ends of
// the range are allowed.
void AddFramesOption(CLI::App* command, int* frames, const std::string& help) {
  command->add_option("--frames", *frames, help)->check(CLI::Range(1, 1000000));
}

void AddSizeOption(CLI::App* command, std::string* size, const std::string& help) {
  CLI::Option* option = command->add_option("--size", *size, help);
  // A size the caller filled in becomes the default shown in the help. An empty one stays empty
  // unless --size is given, so the caller can tell the two apart.
  if (!size->empty()) option->default_val(*size);
}

// Returns the option so that a caller can go on configuring it.
CLI::Option* AddFpsOption(CLI::App* command, double* fps, const std::string& help) {
  return command->add_option("--fps", *fps, help)->check(FiniteNumber())->check(CLI::Range(1.0, 1000.0));
}

void AddOutputOptions(CLI::App* command, std::string* out, const std::string& help, std::string* contactSheet) {
  // The caller's initial *out is the default, so it must be set before this call.
  command->add_option("--out", *out, help)->default_val(*out);
  if (contactSheet) command->add_option("--contact-sheet", *contactSheet, "Also write eight frames as one PNG grid");
}

// Call after parsing. An option that was not given passes even with an empty name; only one given
// as an empty string, as in --out "", is refused with a message.
bool FileNamed(const CLI::App& command, const std::string& option, const std::string& name) {
  if (command.count(option) == 0 || !name.empty()) return true;
  std::fprintf(stderr, "fxhost: %s needs a file name; it was given an empty one\n", option.c_str());
  return false;
}

bool ContactSheetNamed(const CLI::App& command, const std::string& contactSheet) {
  // CLI11's count throws for an option the command never declared, so this suits only commands
  // that passed a contactSheet pointer to AddOutputOptions.
  return FileNamed(command, "--contact-sheet", contactSheet);
}

void AddSettingsOptions(CLI::App* command, std::vector<std::string>* sets, std::string* preset,
                        const std::string& setHelp, const std::string& presetHelp) {
  // A null `preset` leaves --preset out for commands that take only --set.
  if (preset) command->add_option("--preset", *preset, presetHelp);
  command->add_option("--set", *sets, setHelp);
}

void AddTempoOption(CLI::App* command, double* bpm, const std::string& help) {
  command->add_option("--bpm", *bpm, help)->default_val(120.0)->check(FiniteNumber())->check(CLI::Range(1.0, 999.0));
}

void AddMatteOptions(CLI::App* command, MatteSettings* matte) {
  // The kind is kept as raw text with no check against a list, because plate: carries a picture
  // path after the colon.
  command
      ->add_option("--matte", matte->kind,
                   "Where the input's alpha comes from: alpha (its own), key (the --filter graph), motion (what moves "
                   "against a static camera's background), plate:PICTURE (difference against the empty scene) or "
                   "neural (the alpha plugin Qel Alpha in front, which finds the people on the GPU)")
      ->default_val("alpha");
  command->add_option("--matte-plugin", matte->plugin,
                      "neural: the alpha plugin's library (default: QelAlpha beside the plugin's)");
  command->add_option(
      "--matte-from", matte->from,
      "A matte clip or PNG frames (e.g. from fxhost matte) whose luma becomes the alpha, frame for frame");
  command
      ->add_option("--matte-threshold", matte->threshold,
                   "motion and plate: colour distance (0-1) from the background that counts as the figure")
      ->default_val(0.08)
      ->check(FiniteNumber());
  command->add_option("--matte-soften", matte->soften, "motion and plate: width of the soft edge in pixels")
      ->default_val(1.5)
      ->check(FiniteNumber());
}

}  // namespace fxhost
