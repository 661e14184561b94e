// Presentation output: the displays under stable ids, the live output target
// (a display, the virtual window or nothing) with the projecting flag, the
// placement of the output windows, and the verse, clear and chroma events.
//
// Locks: the output state is held only to read or replace the target and the
// flag, except while the state object is built (window visibility queries
// included) and while the output labels are computed; inside it the NDI
// state may be taken, never the other way round. The settings lock is never
// held together with the output state lock, and no lock is held while an
// event is emitted.
#pragma once

#include "json.h"
#include "result.h"
#include "shell.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumarion {

using rt::Json;
class App;
struct Shared;

// ---- displays ----

// SipHash-1-3 (zero keys) of the name and the physical size, cut to 52 bits:
// the same across runs, arrangements and scale changes while the display
// keeps its name and resolution.
std::uint64_t display_id(const shell::Monitor& monitor);

// {id, name, label, bounds {x, y, width, height} (logical), isPrimary};
// `position` is the 0-based place in the system's list.
Json display_json(const shell::Monitor& monitor, std::size_t position, std::optional<std::uint64_t> primary_id);

// One display object per connected display, in the system's order; a failure
// to list them gives an empty array.
Json list_displays(App& app);

// The first connected display whose id equals `id`.
std::optional<shell::Monitor> find_monitor_by_id(App& app, std::int64_t id);

// ---- live output target ----

// {visible, displayId, projecting, previewing, virtual, ndiActive}.
Json live_output_state(App& app, Shared& shared);
// The state object with "ok" added, then "error" when one is given.
Json live_output_reply(App& app, Shared& shared, bool ok, std::optional<std::string> error = std::nullopt);

// Makes `target` (null: none) the target and stores it in the settings
// (liveDisplayId, styles.output.displayId), then sends the new styles to the
// windows. The projecting flag is left alone. A failed save is the answer;
// the new target is in effect all the same.
rt::Status store_live_display(App& app, Shared& shared, const Json& target);

// Merges `partial` into the stored styles, sends the styles then in effect to
// the windows and waits for the save: the merged styles, or the store's error
// (a refused value changed nothing; after a failed save the change is in
// effect).
rt::Result<Json> change_styles(App& app, Shared& shared, const Json& partial);

// A display id (a JSON number without a fraction, or decimal text),
// "virtual", or anything else for no target.
rt::Result<Json> set_live_display(App& app, Shared& shared, const Json& argument);
rt::Result<Json> toggle_live_window(App& app, Shared& shared, bool show);
rt::Result<Json> resize_live_output(App& app, Shared& shared, double width, double height);

// Brings the `live` and `virtual` windows into line with the output state.
// A window that appears gets the live verse (or, when nothing is live and it
// was only hidden, a clear); one already shown is left as it is. `virtual`
// is shown without the focus. Only a failure to create or show `virtual` is
// reported.
rt::Status apply_live_output(App& app, Shared& shared);

// ---- verse and output events ----

// A copy of an object request with "chapter", "reference" and "styles" set;
// any other value unchanged.
Json build_display_payload(Shared& shared, const Json& request);

// The payload of the verse now live, with the current styles and label;
// nothing when nothing is live.
std::optional<Json> live_verse_payload(Shared& shared);

// The request becomes the live verse; display-verse to the outputs,
// update-live to main, lastVerse stored.
void send_to_live(App& app, Shared& shared, const Json& request);
// update-preview to main, lastVerse stored.
void send_to_preview(App& app, Shared& shared, const Json& request);
// The event {styles} to main and, when `to_outputs`, to the output windows,
// which also ends the live verse.
void clear_output(App& app, Shared& shared, const std::string& event, bool to_outputs);
// The event to the target window while projecting, then to `ndi` while NDI
// output runs; windows that do not exist are skipped, failures ignored.
void emit_to_outputs(App& app, Shared& shared, const std::string& event, const Json& payload);
// Stores styles.output.chroma as given, sends styles-changed to every window
// and the bare value as toggle-chroma to the outputs; the store's error when
// the value was refused or not saved.
rt::Status toggle_chroma(App& app, Shared& shared, const Json& value);

}  // namespace lumarion
