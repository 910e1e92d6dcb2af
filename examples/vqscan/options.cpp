/*
 * Turns the command line into an `Options` value, or throws with a reason and a pointer to
 * `--help`. `ParseOptions` takes arguments off the front of a queue and hands those that begin
 * with a dash to `ApplyOption`, which may take the next one as a value. Checks that concern the
 * whole command line, such as whether there is a target, wait until the queue is empty.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <stdexcept>
#include <string_view>

#include "console.h"
#include "paths.h"

namespace vqscan {

// The `extern` declaration in the header gives this constant external linkage; without it, a const
// array would be private to its source file.
const char kUsage[] = R"(usage: vqscan [OPTION...] [--] PATH...

Scans files and folders with VQSM32S.dll, one task for each path.

  --action ACTION    what is done with a detected file: report (the default),
                     clean, delete or rename; members of archives are only reported
  --archives         scan the members of archives (the default)
  --no-archives      do not open archives
  --extensions LIST  in folders and archives, scan only files with these
                     extensions, such as "exe dl? ." ("." is no extension)
  --exclude-extensions LIST
                     the task's exclusion list; the library heeds it only under
                     a scan policy, which no host can set, so it excludes nothing
  --engine DLL[,ID[,KIND]]
                     scan with this engine in place of signature_engine.dll; may be
                     repeated. Ids count from 1; the kind is 1, a file engine
  --set NAME=VALUE   change a numeric setting, such as MaxArchiveNesting=8; may be
                     repeated. Names are case-sensitive; 0x begins a hexadecimal value
  --help             show this text

The online reputation engine is always listed. These switch it on, after a
wait of 10 s, for files with the extensions exe, dll and sys:
  --set ULFlags=45 --set HiveVersionId=32 --set HiveStandaloneMode=1
  --set IsEnginesUpdated=1 --set KnownCleanFileEnabled=1

Ctrl-C cancels the scan.
Exit code: 0 clean, 1 detections, 2 error or incomplete (also with detections).
)";

namespace {

// `[[noreturn]]` lets callers such as `ParseAction` end in a refusal without returning a value.
[[noreturn]] void Refuse(const std::string& reason) {
  throw std::runtime_error(reason + " (see --help)");
}

// The whole text must be a number that fits 32 bits: "0x1F" gives 31, while "12a", "-1", "0x", an
// empty text and "4294967296" give nothing.
std::optional<uint32_t> ParseNumber(std::string_view text) {
  constexpr std::string_view kHexPrefix = "0x";
  const bool isHex = text.starts_with(kHexPrefix);
  if (isHex) text.remove_prefix(kHexPrefix.size());
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value, isHex ? 16 : 10);
  if (error != std::errc() || end != text.end()) return std::nullopt;
  return value;
}

uint32_t ParseAction(const std::string& name) {
  if (name == "report") return VQSM_ACTION_NONE;
  if (name == "clean") return VQSM_ACTION_CLEAN;
  if (name == "delete") return VQSM_ACTION_DELETE;
  if (name == "rename") return VQSM_ACTION_RENAME;
  Refuse("unknown action '" + name + "'");
}

/// The library would take "exe,dll" or ".exe" as an extension that no file has, and scan nothing.
std::string ParseExtensions(std::string list) {
  std::ranges::replace_if(list, [](char c) { return c == ',' || c == ';'; }, ' ');
  // With a space at both ends, each word has one on either side, so the searches below find its
  // limits and `dot + 1` stays within the text.
  list = ' ' + list + ' ';
  for (size_t dot = 0; (dot = list.find('.', dot + 1)) != std::string::npos;) {
    // Lets the lone "." through, which stands for files without an extension.
    if (list[dot + 1] == ' ') continue;
    // For "exe,.dll" the padded list is " exe .dll "; the dot is at 5 and the space before it at
    // 4, so the word starts at 5 and ".dll" is refused.
    const size_t start = list.rfind(' ', dot) + 1;
    const std::string word = list.substr(start, list.find(' ', dot) - start);
    Refuse("extensions are written without a dot, as in 'exe', not '" + word + "'");
  }
  const size_t first = list.find_first_not_of(' ');
  if (first == std::string::npos) Refuse("an extension list is empty");
  // Trims the ends only: "exe,dll," becomes "exe dll".
  return list.substr(first, list.find_last_not_of(' ') + 1 - first);
}

void AddSetting(Options& options, const std::string& text) {
  const size_t equals = text.find('=');
  const std::optional<uint32_t> value =
      equals == std::string::npos ? std::nullopt : ParseNumber(text.substr(equals + 1));
  if (!value) Refuse("--set takes NAME=NUMBER, not '" + text + "'");
  // A name given twice keeps its last value. Names are not checked here.
  options.settings[text.substr(0, equals)] = *value;
}

/// Takes a trailing ",NUMBER" off the text.
std::optional<uint32_t> TakeLastNumber(std::string& text) {
  const size_t comma = text.rfind(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::optional<uint32_t> number = ParseNumber(text.substr(comma + 1));
  // The text is cut only when a number follows the last comma, so a path such as "a,b.dll" stays
  // whole.
  if (number) text.resize(comma);
  return number;
}

void AddEngine(Options& options, std::string text) {
  // Numbers come off from the right. "x.dll,3,1" gives last = 1 and beforeLast = 3, so id 3 and
  // kind 1; "x.dll,3" gives just last = 3, which is then the id. If the first call takes nothing,
  // the text is unchanged and the second takes nothing either, so `*last` has a value whenever
  // `beforeLast` does.
  const std::optional<uint32_t> last = TakeLastNumber(text);
  const std::optional<uint32_t> beforeLast = TakeLastNumber(text);
  const EngineChoice engine{.dll = FullPath(FromUtf8(text)),
                            .id = beforeLast.value_or(last.value_or(options.engines.size() + 1)),
                            .kind = beforeLast ? *last : uint32_t{VQSM_ENGINE_KIND_FILE}};
  // A counted id can clash as well: after a first engine with id 2, a second without an id also
  // gets 2 and is refused.
  if (engine.id == 0 || engine.id == VQSM_ENGINE_ID_ONLINE ||
      std::ranges::count(options.engines, engine.id, &EngineChoice::id) != 0) {
    Refuse("the engine id " + std::to_string(engine.id) + " is not free");
  }
  options.engines.push_back(engine);
}

/// The value of "--name=value", or else the next argument.
std::string TakeValue(const std::string& option, std::deque<std::wstring>& rest) {
  // Splits at the first equals sign, so "--set=MaxArchiveNesting=8" yields "MaxArchiveNesting=8".
  const size_t equals = option.find('=');
  if (equals != std::string::npos) return option.substr(equals + 1);
  if (rest.empty()) Refuse(option + " needs a value");
  // The next argument is taken whatever it looks like, even with a leading dash.
  std::string value = ToUtf8(rest.front());
  rest.pop_front();
  return value;
}

void ApplyOption(Options& options, const std::string& option, std::deque<std::wstring>& rest) {
  const std::string name = option.substr(0, option.find('='));
  if (option == "--help" || option == "-h") {
    options.help = true;
  } else if (option == "--archives" || option == "--no-archives") {
    // Options without a value are compared whole, not by `name`, so "--archives=1" ends up as
    // unknown.
    options.archives = option == "--archives";
  } else if (name == "--action") {
    options.action = ParseAction(TakeValue(option, rest));
  } else if (name == "--extensions") {
    options.extensions = ParseExtensions(TakeValue(option, rest));
  } else if (name == "--exclude-extensions") {
    options.excludedExtensions = ParseExtensions(TakeValue(option, rest));
  } else if (name == "--engine") {
    AddEngine(options, TakeValue(option, rest));
  } else if (name == "--set") {
    AddSetting(options, TakeValue(option, rest));
  } else {
    Refuse("unknown option '" + option + "'");
  }
}

/// Without one the library would report every file as scanned and clean.
void RequireFileEngine(const Options& options) {
  if (std::ranges::count(options.engines, VQSM_ENGINE_KIND_FILE, &EngineChoice::kind) == 0) {
    Refuse("no engine is of kind 1, so nothing would scan the files");
  }
}

}  // namespace

Options ParseOptions(std::span<wchar_t*> arguments) {
  Options options;
  bool optionsEnded = false;
  for (std::deque<std::wstring> rest(arguments.begin(), arguments.end()); !rest.empty();) {
    // A copy, since `pop_front` destroys the element.
    const std::wstring argument = rest.front();
    rest.pop_front();
    if (argument.empty()) Refuse("a path is empty");
    if (optionsEnded || !argument.starts_with(L'-')) {
      // Made full now, because `TryEngine` changes the current directory and a relative path would
      // then point elsewhere.
      options.targets.push_back(FullPath(argument));
    } else if (argument == L"--") {
      optionsEnded = true;
    } else {
      ApplyOption(options, ToUtf8(argument), rest);
    }
  }
  // Help needs neither target nor engine, but a malformed option anywhere on the line has already
  // been refused.
  if (options.help) return options;
  if (options.targets.empty()) Refuse("no path to scan");
  if (options.engines.empty()) {
    // Goes through the same parsing as `--engine`. The path ends in ".dll", so no number is taken
    // off it, and the engine gets id 1 and the file kind.
    AddEngine(options, ToUtf8((ProgramFolder() / L"signature_engine.dll").native()));
  }
  // Must follow the default engine, or a command line without `--engine` would be refused.
  RequireFileEngine(options);
  return options;
}

}  // namespace vqscan
