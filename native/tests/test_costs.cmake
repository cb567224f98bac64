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
  "Filmstrip.ShortClipOfOneKeyFrameGivesItsTenFramesInOneRun:33"
  "SaveKill.AKilledSaveLeavesTheOldOrTheNewFileWhole:26"
  "Proxy.HeavyClipBecomesA720LineH264CopyOnce:25"
  "MediaHost.OptimisedCopyAndFilmstripOfASilentClip:28"
  "YoutubeUploadTest.MisbehavingAnswersEndAsTheyShould:23"
  "OpenProject.SizeLimitIsCheckedBeforeReading:23"
  "MediaInfoTest.HdrSoundAndPictureFiles:16")
set(fennlow_san_costs
  "MediaByContent.ListsUnderMediaNamesAreNeverFollowed:116"
  "DriveCommands.FailedDownloadsLeaveNothing:77"
  "UploadLimitsTest.PausedAfterTheFirstPieceEveryNetworkResumesWithoutSendingItTwice:70"
  "UploadNetworksTest.EveryNetworkReceivesTheWholeFile:48"
  "UploadLimitsTest.CancelledPartwayNoNetworkPostsAndTheJobKeepsItsRecord:43"
  "UploadLimitsTest.EveryStatusPollingStopsAtItsLimitAfterItsWaits:39"
  "UploadLimitsTest.AnExpiredXMediaIdStartsOverUnlessFinalized:39"
  "DriveCommands.TheTwoGigabyteLimitOfAnUpload:38"
  "MediaInfoTest.HdrSoundAndPictureFiles:35"
  "ExportPaths.ReadingLuts:34"
  "ConvertQueueTest.FiveJobsRunTwoAtATimeInOrder:31"
  "UploadNetworksTest.TikTokKeepsAYoungAddressAndRenewsAnOldOneOnce:30"
  "MediaHost.OptimisedCopyAndFilmstripOfASilentClip:28"
  "Proxy.HeavyClipBecomesA720LineH264CopyOnce:27"
  "Filmstrip.ShortClipOfOneKeyFrameGivesItsTenFramesInOneRun:25"
  "ConvertQueueTest.TwoPassX264AndLoudnessFinish:23")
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
