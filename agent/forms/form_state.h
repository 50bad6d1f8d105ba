#pragma once

#include "agent/forms/edit_records.h"
#include "agent/forms/edit_session.h"
#include "core/text/platform_texts.h"

namespace pelorin {

// What the interface sees of an open form. Besides copying the session it
// works out what an exit form only displays: the public key of the typed
// private key, and the notes about the exit server, which describe the
// stored exit (the baseline), not the typing. Builds anew on every call.
EditState editState(const EditSession& session, PlatformTexts texts = PlatformTexts::current());

// The exit draft as the interface sees it; `reference` is the exit the
// server notes describe.
ExitDraftInfo exitDraftInfo(const ExitDraft& draft, const ExitDraft& reference,
                            PlatformTexts texts);

}  // namespace pelorin
