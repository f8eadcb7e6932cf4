#pragma once

// The main dialog's actions, by their row in its action table.
enum ActionIndex { SetAction, CopyToCreatedAction, CopyFileDateAction, AdjustAction };
