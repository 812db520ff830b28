// The plugin's entry points against a scripted host object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/ca_xml.h"
#include "runtime/tq_host.h"
#include "plugin/billtally_plugin.h"

namespace {

// A host whose registrations answer with scripted codes; it owns what it registered.
class ScriptedHost : public ITQApi_Dev {
 public:
  // Codes are handed out in the order of the registration calls. The level is set so that debug
  // lines are let through, and the lines are kept, because the tests count them to follow object
  // lifetimes.
  explicit ScriptedHost(std::vector<TQErrorCode> codes) : codes_(std::move(codes)) {
    logger.SetLevel(-1);
    logger.SetKeepLines(true);
  }
  ~ScriptedHost() override {
    for (ITQApi_DevInterface* iface : registered) delete iface;
  }
  ITQLogger* GetLogger() override { return &logger; }
  ITQApiDocumentManager* GetDocumentManager() override { return nullptr; }
  ITQApiContext* CreateContext(int) override { return nullptr; }
  void ReleaseContext(ITQApiContext**) override {}
  ITQApiConverter* GetConverter(int, int) override { return nullptr; }
  // A call past the end of the script answers TQ_OK. A failed call is counted too but its object
  // is not kept, so it still belongs to the plugin, which has to delete it.
  TQErrorCode RegisterInterface(ITQApiPlugin*, ITQApi_DevInterface* iface) override {
    TQErrorCode code = calls < static_cast<int>(codes_.size()) ? codes_[static_cast<size_t>(calls)] : TQ_OK;
    ++calls;
    if (!TQFailed(code)) registered.push_back(iface);
    return code;
  }
  // Erases the pointer before deleting the object, so the destructor cannot delete it a second
  // time. A pointer that was not registered is ignored.
  void UnregisterInterface(ITQApiPlugin*, ITQApi_DevInterface* iface) override {
    auto it = std::find(registered.begin(), registered.end(), iface);
    if (it == registered.end()) return;
    registered.erase(it);
    delete iface;
  }

  // Counts lines equal to the whole text, level prefix included; a line that merely contains it
  // does not count.
  int Count(const std::string& line) const {
    auto lines = logger.Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  TQLogger logger;
  std::vector<ITQApi_DevInterface*> registered;
  int calls = 0;

 private:
  std::vector<TQErrorCode> codes_;
};

// One line per constructor run and one per destructor run, so comparing the two counts shows
// whether an object leaked.
const std::string kMade = "debug: OFDInvoice::OFDInvoice";
const std::string kGone = "debug: OFDInvoice::~OFDInvoice";

class PluginEntry : public ::testing::Test {
 protected:
  void SetUp() override { CCA_Context::Destroy(); }
  void TearDown() override {
    // The scripted host dies with the test; a loaded library would be unloaded now.
    PluginLogger = nullptr;
    billtally::State().host = nullptr;
    CCA_Context::Destroy();
  }
  // A made-up address that is compared but not dereferenced. If it is still in the out parameter
  // after a failed init, the plugin did not write there.
  ITQApiPlugin* const untouched_ = reinterpret_cast<ITQApiPlugin*>(0x10);
};

// The codes fit a test of the bit 0x2000000, not of size: 0xFFFFFFFF has it and fails, while
// 0x4000000 in the success test is larger and passes.
TEST_F(PluginEntry, FailedFirstRegistrationMakesOneInvoiceObjectAndDeletesIt) {
  for (TQErrorCode failure : {TQ_ERR_INVALID, TQErrorCode{0x2000000}, TQErrorCode{0xFFFFFFFF}}) {
    SCOPED_TRACE(failure);
    ScriptedHost host({failure});
    ITQApiPlugin* out = untouched_;
    EXPECT_EQ(TQInitPlugin(&host, &out), failure);
    EXPECT_EQ(out, untouched_);
    EXPECT_EQ(host.calls, 1) << "a second object was registered";
    EXPECT_EQ(host.Count(kMade), 1);
    EXPECT_EQ(host.Count(kGone), 1);
    EXPECT_TRUE(host.registered.empty());
    EXPECT_EQ(host.Count("debug: TQInitPlugin, billtally"), 1);
    TQUninitPlugin(nullptr);
    EXPECT_EQ(host.Count("debug: TQUninitPlugin, billtally"), 1);
  }
}

// The two objects go different ways: the first was accepted, so the host deletes it when it is
// unregistered, and the second was refused, so the plugin deletes it. Hence two made, two gone and
// an empty list.
TEST_F(PluginEntry, FailedSecondRegistrationLeavesNothingRegistered) {
  ScriptedHost host({TQ_OK, TQ_ERR_INVALID});
  ITQApiPlugin* out = untouched_;
  EXPECT_EQ(TQInitPlugin(&host, &out), TQ_ERR_INVALID);
  EXPECT_EQ(out, untouched_);
  EXPECT_EQ(host.calls, 2);
  EXPECT_EQ(host.Count(kMade), 2);
  EXPECT_EQ(host.Count(kGone), 2);
  EXPECT_TRUE(host.registered.empty());
  TQUninitPlugin(nullptr);
}

// A success code other than zero must not leak out of init, so 0x1FFFFFF from the host still gives
// 0.
TEST_F(PluginEntry, SuccessIsZeroWhateverSuccessTheHostReturned) {
  for (TQErrorCode success : {TQErrorCode{0}, TQErrorCode{1}, TQErrorCode{0x1FFFFFF}, TQErrorCode{0x4000000}}) {
    SCOPED_TRACE(success);
    ScriptedHost host({success, success});
    ITQApiPlugin* out = nullptr;
    EXPECT_EQ(TQInitPlugin(&host, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->GetPluginName(), "billtally");
    ASSERT_EQ(host.registered.size(), 2u);
    EXPECT_EQ(host.registered[0]->GetInterfaceKind(), 5);
    EXPECT_EQ(host.registered[0]->GetInterfaceDocType(), 2);
    EXPECT_EQ(host.registered[1]->GetInterfaceKind(), 5);
    EXPECT_EQ(host.registered[1]->GetInterfaceDocType(), 3);
    EXPECT_NE(dynamic_cast<ITQApiInvoice_Dev*>(host.registered[0]), nullptr);
    EXPECT_EQ(host.Count(kGone), 0);
    // Uninit runs while the host is alive, so the two deletions are the plugin's doing and not the
    // work of the host's destructor.
    TQUninitPlugin(out);
    EXPECT_TRUE(host.registered.empty());
    EXPECT_EQ(host.Count(kGone), 2);
    EXPECT_EQ(CCA_Context::Get(), nullptr) << "the context the plugin made outlived it";
  }
}

TEST_F(PluginEntry, ExistingProcessContextSurvivesUninit) {
  CCA_Context::Create();
  CCA_Context* existing = CCA_Context::Get();
  ScriptedHost host({TQ_OK, TQ_OK});
  ITQApiPlugin* out = nullptr;
  ASSERT_EQ(TQInitPlugin(&host, &out), 0u);
  EXPECT_EQ(CCA_Context::Get(), existing);
  TQUninitPlugin(out);
  EXPECT_EQ(CCA_Context::Get(), existing);
}

// A failed init keeps the context it made until uninit is called, here with a null plugin. In the
// second block the context exists beforehand, so it must outlast both plugin lives.
TEST_F(PluginEntry, UninitAfterFailedInitDestroysOnlyTheContextThePluginMade) {
  {
    ScriptedHost host({TQ_ERR_INVALID});
    ASSERT_EQ(CCA_Context::Get(), nullptr);
    EXPECT_EQ(TQInitPlugin(&host, nullptr), TQ_ERR_INVALID);
    EXPECT_NE(CCA_Context::Get(), nullptr) << "the plugin did not make the process context";
    TQUninitPlugin(nullptr);
    EXPECT_EQ(host.Count("debug: TQUninitPlugin, billtally"), 1);
    EXPECT_EQ(CCA_Context::Get(), nullptr);
  }
  {
    CCA_Context::Create();
    CCA_Context* existing = CCA_Context::Get();
    ScriptedHost host({TQ_ERR_INVALID});
    EXPECT_EQ(TQInitPlugin(&host, nullptr), TQ_ERR_INVALID);
    TQUninitPlugin(nullptr);
    EXPECT_EQ(CCA_Context::Get(), existing);
    // A later plugin life does not take the foreign context over either.
    ScriptedHost again({TQ_OK, TQ_OK});
    ITQApiPlugin* out = nullptr;
    ASSERT_EQ(TQInitPlugin(&again, &out), 0u);
    TQUninitPlugin(out);
    EXPECT_EQ(CCA_Context::Get(), existing);
  }
}

}  // namespace
