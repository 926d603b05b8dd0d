// The names in settings.ini: the file, its sections and keys. The main window reads and writes
// them and the usage report reads the plan, so both use these and neither spells one itself.
// Names only: defaults and load-time rules stay with the code that applies them.
#pragma once

namespace tsr {

struct TSettingsKeys {
    static constexpr const char* FileName = "settings.ini";

    static constexpr const char* SessionSection = "Session";
    static constexpr const char* LastWorkDir = "LastWorkDir";
    // 0 turns off reopening the last run's tabs at a start without folders.
    static constexpr const char* RestoreTabs = "RestoreTabs";

    // A tab list: Count, then Dir<n>, Title<n>, SessionId<n> for n = 1..Count. Each window's
    // list has a file of its own (u_tablist.h); in settings.ini this section is the one list
    // older versions kept, still read.
    static constexpr const char* TabsSection = "Tabs";
    static constexpr const char* TabCount = "Count";
    static constexpr const char* TabDir = "Dir";
    static constexpr const char* TabTitle = "Title";
    static constexpr const char* TabSessionId = "SessionId";

    static constexpr const char* UsageSection = "Usage";
    static constexpr const char* BlockTokenLimit = "BlockTokenLimit";
    static constexpr const char* Plan = "Plan";
    // "model: input, output, cache write, cache read; ..." in dollars per million tokens:
    // prices for the usage reports' cost estimates beside or instead of the pinned ones.
    static constexpr const char* ModelPrices = "ModelPrices";

    static constexpr const char* UiSection = "UI";
    static constexpr const char* BackColor = "BackColor";
    static constexpr const char* BackgroundVideoFolder = "BackgroundVideoFolder";
    static constexpr const char* VideoRandomOrder = "VideoRandomOrder";
    static constexpr const char* Watermark = "Watermark";
    static constexpr const char* VideoVolume = "VideoVolume";
    // 0 turns off the desktop notification when a tab behind starts waiting.
    static constexpr const char* DesktopNotifications = "DesktopNotifications";
    // 1 turns screen-reader support on even when the desktop does not announce a reader.
    static constexpr const char* ScreenReader = "ScreenReader";

    // The main window's inside when it was last closed (its normal size, also while it was
    // maximised) and whether it was maximised.
    static constexpr const char* WindowSection = "Window";
    static constexpr const char* WindowLeft = "Left";
    static constexpr const char* WindowTop = "Top";
    static constexpr const char* WindowWidth = "Width";
    static constexpr const char* WindowHeight = "Height";
    static constexpr const char* WindowMaximized = "Maximized";

    // The hosts the skills and MCP dialogs download from.
    static constexpr const char* ExtensionsSection = "Extensions";
    static constexpr const char* SkillsServer = "SkillsServer";
    static constexpr const char* McpRegistry = "McpRegistry";
    // Where worktree sessions go: "<repo>" and "<branch>" are replaced (u_worktree.h).
    static constexpr const char* WorktreesSection = "Worktrees";
    static constexpr const char* WorktreeFolder = "Folder";
};

} // namespace tsr
