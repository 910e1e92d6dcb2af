/// The records that the scanner manager hands to its host's callbacks. Bytes without a meaning are
/// zero. Names are in the ANSI code page unless both the setting "EnableUtf8Alerts" and the task's
/// `VQSM_SCAN_UTF8` are set; the event of a file has its name in upper case.
#pragma once

#include "vqsm/abi.h"

/// `EngHostEventRecord::header.type`.
enum { VQSM_EVENT_OBJECT_SCANNED = 1, VQSM_EVENT_SYSTEM_PROGRESS = 10 };

/// `EngHostScanEvent::objectKind`.
enum { VQSM_OBJECT_FILE = 1, VQSM_OBJECT_BOOT_SECTOR = 3, VQSM_OBJECT_MBR = 4 };

/// An on-demand task has finished one object. The counters are the task's totals so far.
typedef struct EngHostScanEvent {
  uint32_t reserved0;
  uint32_t type;     ///< `VQSM_EVENT_OBJECT_SCANNED`.
  uint32_t size;     ///< 572: the bytes from here to the end of the name.
  uint32_t version;  ///< 256.
  uint32_t taskId;
  uint32_t reserved20;
  uint32_t objectKind;
  uint32_t reportedObjects;
  uint32_t countedObjects;  ///< Detections, but for the flagged ones.
  uint32_t disinfectedObjects;
  uint32_t deletedObjects;
  uint32_t renamedObjects;
  uint32_t reportedMembers;  ///< Of this object, with `VQSM_SCAN_REPORT_MEMBERS`.
  uint32_t reserved52;
  uint32_t failures;        ///< Objects that did not open, or on which an engine failed.
  uint32_t flaggedObjects;  ///< Detections that are system-scan items.
  uint32_t reserved64;
  char objectName[512];
} EngHostScanEvent;
VQSM_PIN_SIZE(EngHostScanEvent, 580);
VQSM_PIN_OFFSET(EngHostScanEvent, type, 4);
VQSM_PIN_OFFSET(EngHostScanEvent, size, 8);
VQSM_PIN_OFFSET(EngHostScanEvent, version, 12);
VQSM_PIN_OFFSET(EngHostScanEvent, taskId, 16);
VQSM_PIN_OFFSET(EngHostScanEvent, objectKind, 24);
VQSM_PIN_OFFSET(EngHostScanEvent, reportedObjects, 28);
VQSM_PIN_OFFSET(EngHostScanEvent, countedObjects, 32);
VQSM_PIN_OFFSET(EngHostScanEvent, disinfectedObjects, 36);
VQSM_PIN_OFFSET(EngHostScanEvent, deletedObjects, 40);
VQSM_PIN_OFFSET(EngHostScanEvent, renamedObjects, 44);
VQSM_PIN_OFFSET(EngHostScanEvent, reportedMembers, 48);
VQSM_PIN_OFFSET(EngHostScanEvent, failures, 56);
VQSM_PIN_OFFSET(EngHostScanEvent, flaggedObjects, 60);
VQSM_PIN_OFFSET(EngHostScanEvent, objectName, 68);

/// `SystemScanCounters::flags`.
enum { VQSM_PROGRESS_UTF8_NAME = 0x1 };

/// A system-scan engine's own totals, passed on as it gave them.
typedef struct SystemScanCounters {
  uint32_t reportedObjects;
  uint32_t countedObjects;
  uint32_t disinfectedObjects;
  uint32_t deletedObjects;
  uint32_t renamedObjects;
  uint32_t failures;
  uint32_t engineCounters[4];
  uint16_t percent;
  uint16_t hundredths;
  uint32_t flags;
  uint32_t engineDefined[14];
} SystemScanCounters;
VQSM_PIN_SIZE(SystemScanCounters, 104);
VQSM_PIN_OFFSET(SystemScanCounters, engineCounters, 24);
VQSM_PIN_OFFSET(SystemScanCounters, percent, 40);
VQSM_PIN_OFFSET(SystemScanCounters, flags, 44);

/// The progress of a system scan, at most once in "ProgressSendInterval" milliseconds.
typedef struct EngHostProgressEvent {
  uint32_t taskId;
  uint32_t type;  ///< `VQSM_EVENT_SYSTEM_PROGRESS`.
  uint32_t taskIdAgain;
  uint32_t progressCount;  ///< The engine's progress events so far, sent or not.
  char objectName[1040];
  SystemScanCounters counters;
  uint32_t reserved1160;
} EngHostProgressEvent;
VQSM_PIN_SIZE(EngHostProgressEvent, 1164);
VQSM_PIN_OFFSET(EngHostProgressEvent, type, 4);
VQSM_PIN_OFFSET(EngHostProgressEvent, taskIdAgain, 8);
VQSM_PIN_OFFSET(EngHostProgressEvent, progressCount, 12);
VQSM_PIN_OFFSET(EngHostProgressEvent, objectName, 16);
VQSM_PIN_OFFSET(EngHostProgressEvent, counters, 1056);
VQSM_PIN_OFFSET(EngHostProgressEvent, counters.flags, 1100);

/// Sent to `OnTaskEvent`.
typedef union EngHostEventRecord {
  EngHostProgressEvent progress;
  EngHostScanEvent scan;
  struct {
    uint32_t reserved0;
    uint32_t type;
  } header;
} EngHostEventRecord;
VQSM_PIN_SIZE(EngHostEventRecord, 1164);

/// `DetectionDetails::outcome`.
enum {
  VQSM_OUTCOME_REPORTED = 1,
  VQSM_OUTCOME_DISINFECTED = 2,
  VQSM_OUTCOME_RENAMED = 3,
  VQSM_OUTCOME_DELETED = 4,
};

/// `DetectionDetails::kind`.
enum {
  VQSM_REPORT_KIND_SPECIAL = 3,  ///< Would be sent as `VQSM_REPORT_SPECIAL`; no scan makes one.
  VQSM_REPORT_KIND_FILE = 5,
  VQSM_REPORT_KIND_COOKIE = 6,
};

/// `DetectionDetails::resultCode`.
enum {
  VQSM_RESULT_REPORTED = 200,  ///< Also after most failed cleanings.
  VQSM_RESULT_DISINFECTED = 201,
  VQSM_RESULT_DELETED = 202,
  VQSM_RESULT_RENAMED = 203,
  VQSM_RESULT_ACTION_FAILED = 205,
  VQSM_RESULT_HANDLED = 206,  ///< Removed by the system engine, or no action is wanted at all.
  VQSM_RESULT_REMOVED_TO_QUARANTINE = 276,
  // The detection is a system-scan item.
  VQSM_RESULT_ITEM_REPORTED = 290,
  VQSM_RESULT_ITEM_DELETED = 291,
  VQSM_RESULT_ITEM_DELETE_FAILED = 295,
  VQSM_RESULT_ITEM_HANDLED = 296,
  // Added to the code when the object is not a file.
  VQSM_RESULT_OFFSET_BOOT_SECTOR = 20,
  VQSM_RESULT_OFFSET_MBR = 60,
};

/// `DetectionDetails::objectWord`.
enum {
  VQSM_OBJECT_WORD_FILE = 0x1,
  VQSM_OBJECT_WORD_BOOT_SECTOR = 0x2,
  VQSM_OBJECT_WORD_MBR = 0x4,
  VQSM_OBJECT_WORD_MEMBER = 0x10,  ///< Found inside a container.
  VQSM_OBJECT_WORD_CLEANING_FAILED = 0x20,
  VQSM_OBJECT_WORD_SIDE_ITEM = 0x40,  ///< The engine marked it as suspicious, not as infected.
  VQSM_OBJECT_WORD_ORIGIN_2 = 0x80,   ///< No task of this library has that origin.
  VQSM_OBJECT_WORD_RUNNING_PROGRAM = 0x100,
  // The high half is one of three values.
  VQSM_OBJECT_WORD_FORMAT_OTHER = 0x10000,
  VQSM_OBJECT_WORD_FORMAT_COMPOUND_FILE = 0x20000,
  VQSM_OBJECT_WORD_FORMAT_MAIL_STORE = 0x30000,
};

/// `DetectionDetails::flags`.
enum {
  VQSM_DETECTION_REBOOT_NEEDED = 0x10,  ///< The action completes at the next restart.
  VQSM_DETECTION_HIDDEN_OBJECT = 0x20,
  // The follow-up code: the action to offer the user. All bits set for a hidden object.
  VQSM_FOLLOW_UP_MASK = 0x700,
  VQSM_FOLLOW_UP_CLEAN = 0x200,
  VQSM_FOLLOW_UP_DELETE = 0x400,
  VQSM_FOLLOW_UP_RENAME = 0x600,
  // The permission flags: the actions that the object allows.
  VQSM_PERMIT_MASK = 0x1E000,
  VQSM_PERMIT_CLEAN = 0x2000,
  VQSM_PERMIT_DELETE = 0x4000,
  VQSM_PERMIT_RENAME = 0x8000,
  VQSM_PERMIT_QUARANTINE = 0x10000,
  VQSM_DETECTION_READ_ONLY_VOLUME = 0x80000,
  VQSM_DETECTION_SYSTEM_WIDE = 0x100000,
  VQSM_DETECTION_SYSTEM_WIDE_NAME = 0x200000,  ///< A second name follows the short name.
  VQSM_DETECTION_NOT_ANNOUNCED = 0x400000,
  VQSM_DETECTION_UTF8_NAMES = 0x800000,
};

enum { VQSM_DETECTION_REPORT_VERSION = 512 };

/// The second part of a `DetectionReport`.
typedef struct DetectionDetails {
  uint32_t size;  ///< 3252.
  uint32_t version;
  uint32_t taskId;
  uint32_t outcome;
  uint32_t kind;
  uint32_t reserved20;
  uint32_t resultCode;
  char objectName[1024];
  char shortName[128];       ///< What the engine put between two 0x01 bytes, or else its text.
  char detectionName[1024];  ///< The engine's whole text, without the 0x01 bytes.
  uint8_t reserved2204[1028];
  uint32_t objectWord;
  uint32_t flags;
  uint32_t itemResult;  ///< The id in the quarantine of what a removal stored.
  uint32_t reserved3244[2];
} DetectionDetails;
VQSM_PIN_SIZE(DetectionDetails, 3252);

/// What an engine found in one object, and what became of the object.
typedef struct DetectionReport {
  uint32_t size;  ///< 4808.
  uint32_t version;
  uint32_t engineId;
  uint32_t taskId;
  uint32_t reserved16;
  char engineName[256];
  char objectName[1024];
  uint32_t extraEngineFlags;
  uint8_t reserved1304[252];
  DetectionDetails details;
} DetectionReport;
VQSM_PIN_SIZE(DetectionReport, 4808);
VQSM_PIN_OFFSET(DetectionReport, version, 4);
VQSM_PIN_OFFSET(DetectionReport, engineId, 8);
VQSM_PIN_OFFSET(DetectionReport, taskId, 12);
VQSM_PIN_OFFSET(DetectionReport, engineName, 20);
VQSM_PIN_OFFSET(DetectionReport, objectName, 276);
VQSM_PIN_OFFSET(DetectionReport, extraEngineFlags, 1300);
VQSM_PIN_OFFSET(DetectionReport, details.size, 1556);
VQSM_PIN_OFFSET(DetectionReport, details.version, 1560);
VQSM_PIN_OFFSET(DetectionReport, details.taskId, 1564);
VQSM_PIN_OFFSET(DetectionReport, details.outcome, 1568);
VQSM_PIN_OFFSET(DetectionReport, details.kind, 1572);
VQSM_PIN_OFFSET(DetectionReport, details.resultCode, 1580);
VQSM_PIN_OFFSET(DetectionReport, details.objectName, 1584);
VQSM_PIN_OFFSET(DetectionReport, details.shortName, 2608);
VQSM_PIN_OFFSET(DetectionReport, details.detectionName, 2736);
VQSM_PIN_OFFSET(DetectionReport, details.objectWord, 4788);
VQSM_PIN_OFFSET(DetectionReport, details.flags, 4792);
VQSM_PIN_OFFSET(DetectionReport, details.itemResult, 4796);

/// `SystemScanDetection::flags`. The top byte is that of the engine flags.
enum {
  VQSM_FINDING_COOKIE = 0x1,
  VQSM_FINDING_INFECTION = 0x2,
  VQSM_FINDING_SECOND_GENERATION = 0x4,
  VQSM_FINDING_SYSTEM_MALWARE = 0x8,  ///< A second-generation engine looked for such malware.
};

/// `SystemScanDetection::itemFlags`; the other bits are the engine's.
enum {
  VQSM_ITEM_HAS_QUARANTINE_DATA = 0x2000,
  VQSM_ITEM_VIRUS = 0x80000,  ///< Not spyware; `family` holds its name.
  VQSM_ITEM_UTF8_NAME = 0x2000000,
};

/// What a system-scan engine found.
typedef struct SystemScanDetection {
  uint32_t flags;
  uint32_t itemFlags;
  uint32_t engineFlags;      ///< With which the engine was asked to scan.
  uint32_t itemValue;        ///< The engine's; a targeted scan takes it as `targetValue`.
  uint32_t engineItemFlags;  ///< `itemFlags` as the engine gave them.
  char type[32];             ///< Such as "cookie", "riskware" or "hostsfile".
  char name[32];
  char family[64];
  uint32_t tac;  ///< The engine's rating of the threat.
  char engineText[32];
  char objectName[1040];
} SystemScanDetection;
VQSM_PIN_SIZE(SystemScanDetection, 1224);
VQSM_PIN_OFFSET(SystemScanDetection, itemFlags, 4);
VQSM_PIN_OFFSET(SystemScanDetection, engineFlags, 8);
VQSM_PIN_OFFSET(SystemScanDetection, itemValue, 12);
VQSM_PIN_OFFSET(SystemScanDetection, engineItemFlags, 16);
VQSM_PIN_OFFSET(SystemScanDetection, type, 20);
VQSM_PIN_OFFSET(SystemScanDetection, name, 52);
VQSM_PIN_OFFSET(SystemScanDetection, family, 84);
VQSM_PIN_OFFSET(SystemScanDetection, tac, 148);
VQSM_PIN_OFFSET(SystemScanDetection, engineText, 152);
VQSM_PIN_OFFSET(SystemScanDetection, objectName, 184);

/// `SystemScanItemReport::flags`.
enum {
  VQSM_ITEM_REPORT_REMOVED = 0x1,
  VQSM_ITEM_REPORT_QUARANTINED = 0x2,
  VQSM_ITEM_REPORT_FAILED = 0x4,
  // What the engine's progress counters have shown so far.
  VQSM_ITEM_REPORT_MARK_C = 0x8,           ///< A failure.
  VQSM_ITEM_REPORT_MARK_B = 0x10,          ///< A deletion, and no failure.
  VQSM_ITEM_REPORT_MARK_A = 0x20,          ///< A disinfection.
  VQSM_ITEM_REPORT_FROM_FILE_SCAN = 0x40,  ///< Found by an on-demand task.
};

typedef struct SystemScanItemReport {
  uint32_t taskId;
  uint32_t flags;
  uint32_t quarantineId;  ///< 0 for none.
  uint32_t extraEngineFlags;
  SystemScanDetection detection;
} SystemScanItemReport;
VQSM_PIN_SIZE(SystemScanItemReport, 1240);
VQSM_PIN_OFFSET(SystemScanItemReport, flags, 4);
VQSM_PIN_OFFSET(SystemScanItemReport, quarantineId, 8);
VQSM_PIN_OFFSET(SystemScanItemReport, extraEngineFlags, 12);
VQSM_PIN_OFFSET(SystemScanItemReport, detection, 16);

/// `EngHostReportRecord::type`.
enum { VQSM_REPORT_DETECTION = 1, VQSM_REPORT_SPECIAL = 4, VQSM_REPORT_SYSTEM_ITEM = 5 };

/// Sent to `OnTaskReport` or `OnTaskReportEx`.
typedef struct EngHostReportRecord {
  uint32_t taskId;
  uint32_t type;
  union {
    uint8_t bytes[6876];
    DetectionReport detection;  ///< `VQSM_REPORT_DETECTION` and `VQSM_REPORT_SPECIAL`.
    SystemScanItemReport item;  ///< `VQSM_REPORT_SYSTEM_ITEM`.
  };
} EngHostReportRecord;
VQSM_PIN_SIZE(EngHostReportRecord, 6884);
VQSM_PIN_OFFSET(EngHostReportRecord, type, 4);
VQSM_PIN_OFFSET(EngHostReportRecord, detection, 8);
VQSM_PIN_OFFSET(EngHostReportRecord, item, 8);

/// Comes with a report to `OnTaskReportEx`; it is not read back.
typedef struct EngHostReportReply {
  uint32_t size;   ///< 136.
  uint32_t value;  ///< The engine's extra value of a system-scan item, else 0.
  uint32_t reserved[32];
} EngHostReportReply;
VQSM_PIN_SIZE(EngHostReportReply, 136);
VQSM_PIN_OFFSET(EngHostReportReply, value, 4);

/// Sent to `OnTaskFinished` when a task ends, whether done, cancelled or failed.
typedef struct EngHostFinishedRecord {
  uint32_t taskId;
  uint32_t reserved[7];
} EngHostFinishedRecord;
VQSM_PIN_SIZE(EngHostFinishedRecord, 32);

/// Sent to `OnTaskFailed` when the scanner manager did not take a task.
typedef struct EngHostFailedRecord {
  uint32_t taskId;
  uint32_t reason;  ///< Always 1.
} EngHostFailedRecord;
VQSM_PIN_SIZE(EngHostFailedRecord, 8);
VQSM_PIN_OFFSET(EngHostFailedRecord, reason, 4);
