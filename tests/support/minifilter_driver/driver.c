// A small WDM driver in the minifilter's place. Like that one it takes the names of its device
// from its service's key, so it starts only when those were written properly.

#include <ddk/wdm.h>

#include "support/minifilter_driver/driver_script.h"

enum { kMaxNameLength = 128 };

typedef struct NameValue {
  KEY_VALUE_PARTIAL_INFORMATION value;
  WCHAR room[kMaxNameLength];
  UNICODE_STRING name;
} NameValue;

static NameValue g_link;
static NameValue g_device;
static TestDriverScript g_script = {
    .version = {8, 80, 1234},
    .probeAnswer = 1,
    .powerTimes = {.status = VQSM_PW_STATUS_SUCCESS},
};

static NTSTATUS OpenKey(HANDLE parent, UNICODE_STRING* name, HANDLE* key) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE, parent, NULL);
  return ZwOpenKey(key, KEY_READ, &attributes);
}

static NTSTATUS ReadName(HANDLE key, const WCHAR* valueName, NameValue* out) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, valueName);
  ULONG size = 0;
  const NTSTATUS status =
      ZwQueryValueKey(key, &name, KeyValuePartialInformation, &out->value, sizeof out->room, &size);
  if (NT_SUCCESS(status)) RtlInitUnicodeString(&out->name, (const WCHAR*)out->value.Data);
  return status;
}

static NTSTATUS ReadNames(UNICODE_STRING* servicePath) {
  HANDLE service = NULL;
  NTSTATUS status = OpenKey(NULL, servicePath, &service);
  if (!NT_SUCCESS(status)) return status;

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, VQSM_PW_PARAMETERS_KEY);
  HANDLE parameters = NULL;
  status = OpenKey(service, &name, &parameters);
  ZwClose(service);
  if (!NT_SUCCESS(status)) return status;

  status = ReadName(parameters, VQSM_PW_LINK_VALUE, &g_link);
  if (NT_SUCCESS(status)) status = ReadName(parameters, VQSM_PW_DEVICE_VALUE, &g_device);
  ZwClose(parameters);
  return status;
}

static NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG replySize) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = replySize;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/// The caller's buffer must have exactly the reply's size.
static NTSTATUS Reply(IRP* irp, void* buffer, const void* reply, ULONG size) {
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength != size) {
    return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
  }
  RtlCopyMemory(buffer, reply, size);
  return Complete(irp, STATUS_SUCCESS, size);
}

static NTSTATUS NTAPI OnControl(DEVICE_OBJECT* device, IRP* irp) {
  UNREFERENCED_PARAMETER(device);
  const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inputSize = stack->Parameters.DeviceIoControl.InputBufferLength;
  const PwPowerTimesRequest* unbuffered = stack->Parameters.DeviceIoControl.Type3InputBuffer;
  void* buffer = irp->AssociatedIrp.SystemBuffer;

  if (code == g_script.refusedRequest) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
  switch (code) {
    case IOCTL_PW_GET_VERSION:
      return Reply(irp, buffer, &g_script.version, sizeof g_script.version);
    case IOCTL_PW_PROBE:
      return Reply(irp, buffer, &g_script.probeAnswer, sizeof g_script.probeAnswer);
    case IOCTL_PW_POWER_TIMES:
      if (inputSize != sizeof *unbuffered) break;
      if (unbuffered->command != VQSM_PW_COMMAND_POWER_TIMES) break;
      return Reply(irp, irp->UserBuffer, &g_script.powerTimes, sizeof g_script.powerTimes);
    case IOCTL_TEST_GET_SCRIPT:
      return Reply(irp, buffer, &g_script, sizeof g_script);
    case IOCTL_TEST_SET_SCRIPT:
      if (inputSize != sizeof g_script) break;
      g_script = *(const TestDriverScript*)buffer;
      return Complete(irp, STATUS_SUCCESS, 0);
    default:
      break;
  }
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS NTAPI OnOpenOrClose(DEVICE_OBJECT* device, IRP* irp) {
  UNREFERENCED_PARAMETER(device);
  return Complete(irp, STATUS_SUCCESS, 0);
}

static void NTAPI OnUnload(DRIVER_OBJECT* driver) {
  IoDeleteSymbolicLink(&g_link.name);
  IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* servicePath) {
  NTSTATUS status = ReadNames(servicePath);
  if (!NT_SUCCESS(status)) return status;

  driver->MajorFunction[IRP_MJ_CREATE] = OnOpenOrClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = OnOpenOrClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OnControl;
  driver->DriverUnload = OnUnload;

  DEVICE_OBJECT* device = NULL;
  status = IoCreateDevice(driver, 0, &g_device.name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&g_link.name, &g_device.name);
  if (!NT_SUCCESS(status)) IoDeleteDevice(device);
  return status;
}
