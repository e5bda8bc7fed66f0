// A page message through the dispatcher, from a page and a frame the input
// chooses, with a body the input chooses. Whatever arrives: nothing throws;
// a message that is not from the main frame of a page whose committed
// document, like the sender's, has the site's origin reaches nothing; and no
// page holding a document elsewhere is ever sent an event.
#include "base/SparLog.h"
#include "bridge/MessageDispatcher.h"

#include "support/FakePage.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
using orvane::FakePage;

constexpr char kSite[] = "http://127.0.0.1:8000";

struct Address {
  const char* text;
  bool on_site;
};

// Addresses whose standing is known without asking the code under test.
constexpr Address kAddresses[] = {
    {"http://127.0.0.1:8000/", true},
    {"http://localhost:8000/library?x=1#top", true},
    {"HTTP://127.0.0.1:8000", true},
    {"http://127.0.0.1:8000/?sparwin=1#spar/cs/0101123", true},
    {"http://127.0.0.1:80/", false},
    {"http://127.0.0.1:8001/", false},
    {"https://127.0.0.1:8000/", false},
    {"http://127.0.0.2:8000/", false},
    {"https://evil.example/", false},
    {"data:text/html,<script>x</script>", false},
    {"blob:http://127.0.0.1:8000/6c1b2f0e", false},
    {"about:blank", false},
    {"about:srcdoc", false},
    {"file:///tmp/x.html", false},
    {"", false},
    {"http://127.0.0.1:8000@evil.example/", false},
    {"javascript:alert(1)", false},
    {"http://[::1]:8000/", false},
    {"http://localhost.:8000/", false},
};
constexpr size_t kAddressCount = sizeof(kAddresses) / sizeof(kAddresses[0]);

// The rest of the program, recording every call; "hello" is let through the
// way the library's gate does.
class RecordingHost final : public orvane::BridgeHost {
public:
  bool handlePdfAction(const std::optional<std::string>& action, const json& body,
                       const orvane::PageRef& from) override {
    calls.push_back("handlePdfAction");
    if (action != "hello")
      return false;
    dispatcher->helloFrom(from, orvane::StringMember(body, "account").value_or(""));
    return true;
  }
  void openSparWindowFor(const std::string&) override { calls.push_back("spar"); }
  void closeSparWindow() override { calls.push_back("closeSpar"); }
  orvane::PageRef quickPanelPage() const override { return panel; }
  void hideQuickPanel() override { calls.push_back("hidePanel"); }
  void beginFileDrag(const std::string& path, const orvane::PageRef&) override {
    if (path.empty() || path.find('\0') != std::string::npos)
      std::abort(); // a path that must have counted as missing
    calls.push_back("drag");
  }
  void openPreviewSplitFor(const std::string& path) override {
    if (path.empty() || path.find('\0') != std::string::npos)
      std::abort();
    calls.push_back("split");
  }
  bool storeHasAccount() const override { return has_account; }
  void setStoreAccount(const std::string&) override {
    calls.push_back("account");
    has_account = true;
  }
  void rescanStore() override {
    calls.push_back("rescan");
    events->sendEvent({{"type", "pdfChanged"}, {"id", "edited"}, {"mtime", 1.5}, {"size", 3}});
  }
  void ensureLocal(const std::string& id, const std::optional<std::string>&,
                   const std::optional<std::string>&, LocalCopyCompletion completion) override {
    if (id.empty() || id.find('\0') != std::string::npos)
      std::abort();
    calls.push_back("ensureLocal");
    completion(std::nullopt, std::nullopt);
  }
  std::string claudePath() const override { return "/opt/claude"; }
  std::string sparFolder() override { return "/library/a/.spar"; }

  orvane::MessageDispatcher* dispatcher = nullptr;
  orvane::EventDelivery* events = nullptr;
  std::shared_ptr<FakePage> panel = std::make_shared<FakePage>();
  bool has_account = false;
  std::vector<std::string> calls;
};

const Address& AddressAt(uint8_t byte) {
  return kAddresses[byte % kAddressCount];
}

// A body built around raw bytes: they need not be UTF-8 and are not parsed.
json RawBody(std::string_view raw) {
  std::string text(raw);
  static const char* kActions[] = {"hello",    "spar",    "closeSpar",    "close",
                                   "dragFile", "openPdf", "previewSplit", "runClaude"};
  const char* action = kActions[raw.empty() ? 0 : uint8_t(raw[0]) % 8];
  return {{"action", action}, {"id", text}, {"path", text}, {"account", text}, {"turn", text}};
}

void Run(const uint8_t* data, size_t size) {
  if (size < 4)
    return;
  const uint8_t flags = data[0];
  const Address& committed = AddressAt(data[1]);
  const bool main_frame = data[2] & 0x80;
  const uint8_t sender_choice = data[2] & 0x7f;
  const Address& moved_to = AddressAt(data[3]);
  std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);

  RecordingHost host;
  orvane::EventDelivery events([] { return std::string(kSite); });
  double now = 0;
  orvane::MessageDispatcher dispatcher(
      host, events, [] { return std::string(kSite); }, [&now] { return now += 0.25; });
  host.dispatcher = &dispatcher;
  host.events = &events;

  // Optionally a page of the site says hello first and then moves on.
  auto primary = std::make_shared<FakePage>(kAddresses[0].text);
  bool primary_on_site = true;
  if (flags & 1) {
    dispatcher.didReceiveScriptMessage("panel", {{"action", "hello"}, {"account", "a"}}, primary,
                                       {primary->committedAddress(), true});
    if (primary->eventTypes().empty() || primary->eventTypes().back() != "claudeStatus")
      std::abort(); // the site's own hello must count
    if (flags & 2) {
      primary->setAddress(moved_to.text);
      primary_on_site = moved_to.on_site;
      if (flags & 4)
        events.pageCommitted(primary);
    }
  }
  size_t primary_scripts = primary->scripts.size();

  // The sender: the primary page itself, or a page of its own.
  std::shared_ptr<FakePage> sender = primary;
  bool sender_page_on_site = primary_on_site;
  if (!(flags & 8)) {
    sender = std::make_shared<FakePage>(committed.text);
    sender_page_on_site = committed.on_site;
  }
  std::string document = sender->committedAddress();
  bool document_on_site = sender_page_on_site;
  if (sender_choice != 0) {
    document = AddressAt(sender_choice).text;
    document_on_site = AddressAt(sender_choice).on_site;
  }
  // Or the committed address is the input itself, whose standing is unknown.
  bool raw_address = (flags & 0x30) == 0x30;
  if (raw_address) {
    sender = std::make_shared<FakePage>(std::string(rest));
    document = std::string(rest);
  }
  size_t sender_scripts = sender->scripts.size();

  json body = (flags & 0x40) ? RawBody(rest) : orvane::ParseMessageBody(rest);
  if (raw_address)
    body = {{"action", "hello"}, {"account", "x"}};
  std::string name = (flags & 0x80) ? "panel" : std::string(rest.substr(0, 5));

  host.calls.clear();
  dispatcher.didReceiveScriptMessage(name, body, sender, {document, main_frame});
  bool reached = !host.calls.empty() || sender->scripts.size() != sender_scripts;

  if (name != "panel" && reached)
    std::abort(); // another channel is never heard
  if (!raw_address && !(main_frame && sender_page_on_site && document_on_site) && reached)
    std::abort(); // an off-site or framed sender reached the program
  if (raw_address && reached) {
    // Accepted: it must at least name the site's port over http.
    std::string lower(rest);
    for (char& c : lower)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("http:", 0) != 0 || lower.find("8000") == std::string::npos)
      std::abort();
  }
  // A page holding a document elsewhere hears nothing more.
  if (!primary_on_site && primary->scripts.size() != primary_scripts)
    std::abort();
  if (!raw_address && !sender_page_on_site && sender->scripts.size() != sender_scripts)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // Millions of log lines would only measure the disk.
    orvane::SetLogFilePathForTesting("/dev/null");
    return true;
  }();
  (void)quiet;
  try {
    Run(data, size);
  } catch (const std::exception&) {
    std::abort(); // nothing a page sends may throw
  }
  return 0;
}
