#pragma once
// The click on "下载": resolve the URL box's link as "解析" does, show the title, the addresses
// and the cover, then save every video the reply names into the download folder and tell the
// user how it went: "视频已经下载成功" when every video was saved, "部分视频下载失败" when some
// were, "视频下载失败" when none was (a reply that names no video included). A link that matches
// no site ends the click silently. The preview is never touched.
//
// What differs by site comes from its row of the site table: whether an array at "data.video"
// is a list, whether the addresses keep their "#mp4" (else every "#mp4", any letter case, goes
// before the download), where the cover is, and which links already are a video's address:
// such a link is saved from the link up to its first "?" (the whole link when it has none)
// without asking the service. After each file of a list the window runs its events for
// 1000 ms; while a video downloads the window shows its progress.

#include "resolve/save_video.h"
#include "resolve/window.h"

namespace resolve {

// Saves into seams.folder, named by seams.clock and stamped with seams.digits; the program puts in the
// real clock, a freshly seeded digit source and the download folder of its Places.
void download_action(Window& window, const DownloadSeams& seams);

}  // namespace resolve
