# Seconds on two busy cores of the longest native tests, so that ctest starts them
# first even without the costs of an earlier run. Read by ctest after the tests' lists.
set(fennlow_native_costs
  "MediaByContent.ListsUnderMediaNamesAreNeverFollowed:140"
  "DriveCommands.FailedDownloadsLeaveNothing:40"
  "UploadLimitsTest.PausedAfterTheFirstPieceEveryNetworkResumesWithoutSendingItTwice:30"
  "UploadLimitsTest.CancelledPartwayNoNetworkPostsAndTheJobKeepsItsRecord:25"
  "UploadLimitsTest.AnExpiredXMediaIdStartsOverUnlessFinalized:25"
  "UploadNetworksTest.EveryNetworkReceivesTheWholeFile:18"
  "MenuLimits.EachLimitHoldsAtItsEdgeAndTheFirstBrokenRuleWins:10"
  "Filmstrip.ShortClipOfOneKeyFrameGivesItsTenFramesInOneRun:20"
  "SaveKill.AKilledSaveLeavesTheOldOrTheNewFileWhole:26"
  "Proxy.HeavyClipBecomesA720LineH264CopyOnce:25"
  "MediaHost.OptimisedCopyAndFilmstripOfASilentClip:28"
  "YoutubeUploadTest.MisbehavingAnswersEndAsTheyShould:23"
  "OpenProject.SizeLimitIsCheckedBeforeReading:23"
  "MediaInfoTest.HdrSoundAndPictureFiles:16")
# The sanitised tests run a suite to a ctest entry: their costs are the suites'.
set(fennlow_san_costs
  "UploadLimitsTest:333"
  "UploadNetworksTest:185"
  "MediaByContent:144"
  "MediaHost:119"
  "LibraryStore:113"
  "MediaServer:105"
  "LibraryWatch:98"
  "DriveCommands:93"
  "Filmstrip:90"
  "LinkDownload:83"
  "Import:74"
  "HeadlessHost:73"
  "HostileMedia:72"
  "Proxy:69"
  "ConvertQueueTest:69"
  "LibraryThumbnails:56"
  "AudioTags:56"
  "RelayTest:53"
  "YoutubeUploadTest:52"
  "Poster:48")
function(fennlow_test_costs prefix)
  foreach(entry IN LISTS ARGN)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 cost)
    set_tests_properties("${prefix}${name}" PROPERTIES COST ${cost})
  endforeach()
endfunction()
fennlow_test_costs("" ${fennlow_native_costs})
fennlow_test_costs("san." ${fennlow_san_costs})
# Busy threads pinned to a processor are this test's point (in the sanitised suite too): beside
# it, the timings of other tests on that processor fail, as a cancel timed within a second did.
set_tests_properties(Sidecar.TimeWaitingForAProcessorIsNotCountedAgainstTheLimit san.Sidecar PROPERTIES RUN_SERIAL TRUE)
