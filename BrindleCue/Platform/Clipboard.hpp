#pragma once

#include <optional>
#include <string>

namespace brindlecue {

/// The system clipboard's plain text. Called on the GUI thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    /// The plain text it holds, or none.
    virtual std::optional<std::string> text() = 0;
    /// Empties it, then sets `text`. A transient text is marked so that clipboard managers do not
    /// record it.
    virtual void setText(const std::string& text, bool transient) = 0;
    /// Empties it.
    virtual void clear() = 0;
};

}  // namespace brindlecue
