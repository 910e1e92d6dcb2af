/// A scanner manager without engines, and a task whose answers the test chooses.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/file_name_handle.h"
#include "objectio/xio_lib.h"
#include "scanner/scanner_manager.h"
#include "support/test_folder.h"

namespace vqsm::test {

struct ChosenTask : CPWH_TaskWrap {
  TaskType GetTaskType() const override { return type; }
  uint32_t GetTaskId() const override { return id; }
  bool IsHipsFamily() const override { return type == TaskType::Hips; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return true; }
  ActionCode GetDefaultAction() const override { return action; }
  ActionCode GetForcedAction() const override { return action; }
  bool IsHiddenObject() const override { return hidden; }
  bool KillsInfectedProcesses() const override { return kills; }
  bool KeepsCopyBeforeClean() const override { return keepsCopy; }
  bool GetItemCopyFlag() const override { return forQuarantine; }
  uint32_t GetObjectCopyKind() const override { return 2; }
  bool ShouldQuarantineAsSecondaryAction(const ObjectScanRequest&) override {
    return quarantinesSecond;
  }

  TaskType type = TaskType::OnDemand;
  uint32_t id = 7;
  ActionCode action = ActionCode::None;
  bool hidden = false;
  bool kills = false;
  bool keepsCopy = false;
  bool forQuarantine = false;
  bool quarantinesSecond = false;
};

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    GetXioLib().Initialize();
    EXPECT_TRUE(manager_.Initialize());
    request_.locationClass = LocationClass::LocalFixed;
    request_.key = request_.narrowName;
    handle_.SetObjectName(request_.key, path_.c_str(), &task_);
  }
  ~PipelineTest() override {
    handle_.CloseFileAccess();
    manager_.Uninitialize();
    GetXioLib().Unload();
  }

  /// Makes the object an open file in which an engine has just found something.
  void Detect(std::string_view content, const std::string& text = "Test.Virus") {
    handle_.CloseFileAccess();
    WriteTestFile(path_, content);
    ASSERT_TRUE(handle_.Open(kNoParent, VQSM_XIO_MODE_READ, /*nested=*/false));
    request_.objectFormat = request_.topLevelFormat = ObjectFormat::Unknown;
    request_.detected = true;
    task_.ResetItemState();
    task_.PostEngineMessage(/*itemScope=*/false, request_, nullptr, 0, 0, text);
  }

  DummyConnector connector_;
  CScannerManager manager_{connector_};
  ChosenTask task_;
  const std::wstring path_ = TestFolder() + L"\\object.txt";
  ObjectScanRequest request_{path_.c_str()};
  CPluginFileNameHandle handle_;
  EngineCallbackContext context_{.task = &task_, .request = &request_};
  const ScannedObject object_{context_, request_, &handle_, kNoParent};
};

}  // namespace vqsm::test
