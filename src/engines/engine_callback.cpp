/*
 * Receives the calls that engines make back into the host and routes them by their code. The
 * context id is turned into a borrowed context, and a function for the code then acts on the task,
 * request or plugin found there. A context can be absent or belong to a database validation, so
 * the functions test for the parts they need. The time check and the status handling work together
 * through ignoresAbort.
 */
#include "engines/engine_callback.h"

#include "engines/engine_host.h"
#include "engines/plugin_dll_wrap.h"
#include "host/crash/critical_error.h"
#include "host/util/boundary.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

/// False for no context, and for that of a database validation.
bool IsScan(const EngineCallbackContext* context) {
  return context && context->task && context->request;
}

bool PostDetection(EngineCallbackContext* context, uint16_t code, uint32_t flags,
                   const char* text) {
  if (!IsScan(context)) return false;
  // A file that has just been cleaned may well be known good, which must not undo the cleaning.
  const bool cleaned = code != 0 && (context->scanFlags & VQSM_ENGINE_SCAN_CLEAN);
  if (!cleaned && !context->skipsReputationCheck) {
    const DetectionCheck check = g_engineHost->CheckDetectionReputation(*context);
    // Drop counts as handled, so the engine gets true although nothing is posted. A result other
    // than Keep and Drop gives false, also without a message.
    if (check != DetectionCheck::Keep) return check == DetectionCheck::Drop;
  }
  context->task->PostEngineMessage(code != 0, *context->request, context->plugin, code, flags,
                                   text);
  return true;
}

bool TakeStatus(EngineCallbackContext* context, uint32_t contextId, uint16_t status,
                uint32_t engineCode) {
  // These are accepted before the context is looked at, and so without one too.
  if (status == VQSM_STATUS_HARMLESS_15 || status == VQSM_STATUS_HARMLESS_17 ||
      status == VQSM_STATUS_HARMLESS_19) {
    return true;
  }
  if (!context) return contextId <= VQSM_LAST_RESERVED_CONTEXT_ID;
  const bool aborted = status == VQSM_STATUS_ABORTED;
  // IsTimeUp sets ignoresAbort when the deadline passes. The abort that follows must not be
  // reported as a stop by the engine itself.
  if (aborted && context->ignoresAbort) return true;
  if (status == VQSM_STATUS_ENGINE_CODE && context->plugin) {
    context->plugin->OnEngineStatus(engineCode);
  }
  if (IsScan(context) && !context->finished) {
    g_engineHost->OnEngineStopStatus(*context->task, *context->request, aborted);
  }
  return true;
}

bool IsTimeUp(EngineCallbackContext* context) {
  // Without a task the answer is the same as after the deadline.
  if (!context || !context->task) return true;
  if (!context->deadline.HasPassed()) return false;
  // An engine may ask again after the deadline. The flag also serves as the mark that the scan has
  // been noted as incomplete, so this is done once.
  if (!context->ignoresAbort) {
    // The abort with which the engine will answer is then none of its fault.
    context->ignoresAbort = true;
    context->task->MarkScanIncomplete();
    if (context->request) context->request->aborted = true;
  }
  return true;
}

bool TakeDatabaseEntry(const EngineCallbackContext* context, uint16_t a, uint32_t b,
                       const char* name) {
  if (!context || !context->databaseEntries || !context->plugin) return false;
  context->plugin->AppendDatabaseEntry(a, b, name, *context->databaseEntries);
  return true;
}

bool PassToTask(const EngineCallbackContext* context, uint32_t a, uint32_t b, const char* text) {
  if (!IsScan(context) || !context->plugin) return false;
  context->task->OnEngineRequest(*context->plugin, a, b, text, context->request->narrowName);
  return true;
}

bool WithdrawDetection(const EngineCallbackContext* context) {
  if (!IsScan(context)) return false;
  // This only marks the request; a message that was already posted is not touched here.
  context->request->engineWithdrew = true;
  return true;
}

void PassToPeer(EngineId peerId, uint32_t value, const char* text, uint32_t contextId) {
  // This case needs no context, so the presence of a host cannot be taken for granted. An unknown
  // peer is passed over silently.
  CPluginDllWrap* peer = g_engineHost ? g_engineHost->FindPlugin(peerId) : nullptr;
  if (peer) peer->OnPeerEngineMessage(value, text, contextId);
}

bool Dispatch(uint16_t code, uint32_t a, uint32_t b, const char* textOrNull, uint32_t contextId) {
  // The borrow lasts until Dispatch returns, so the raw pointer taken from it must not be stored
  // beyond that.
  const BorrowedContext borrowed(contextId);
  EngineCallbackContext* context = borrowed.Get();
  // The handlers get an empty text in place of null. The peer message alone is passed on with the
  // original pointer.
  const char* text = textOrNull ? textOrNull : "";
  // Only the low 16 bits count for most codes: 0x00010005 becomes 5. A task request gets the full
  // value.
  const auto lowA = static_cast<uint16_t>(a);
  switch (code) {
    case VQSM_CALLBACK_MESSAGE:
      return PostDetection(context, lowA, b, text);
    case VQSM_CALLBACK_STATUS:
      return TakeStatus(context, contextId, lowA, b);
    case VQSM_CALLBACK_TIME_CHECK:
      return IsTimeUp(context);
    case VQSM_CALLBACK_DATABASE_ENTRY:
      return TakeDatabaseEntry(context, lowA, b, text);
    case VQSM_CALLBACK_TASK_REQUEST:
      return PassToTask(context, a, b, text);
    case VQSM_CALLBACK_KILL:
      // A text that does not begin with a kill entry has no effect, yet is answered with true.
      if (!ParseKillMessage(text).empty()) TerminateSelf(0);
      return true;
    case VQSM_CALLBACK_WITHDRAW_DETECTION:
      return WithdrawDetection(context);
    case VQSM_CALLBACK_PEER_MESSAGE:
      PassToPeer(lowA, b, textOrNull, contextId);
      return true;
    default:
      return true;
  }
}

}  // namespace

uint32_t VQSM_STDCALL EngineHostCallback(uint16_t code, uint32_t a, uint32_t b, const char* text,
                                         uint32_t contextId) {
  return AtBoundary(0U, [&] { return Dispatch(code, a, b, text, contextId); });
}

}  // namespace vqsm
