// The page table: one record per page class, {page id, creator}. A record whose creator is null
// gives no page.
#include "dialog/presentation_factory.h"

#include "pages/advanced_pages.h"
#include "pages/array_task_pages.h"
#include "replicator/config_capture_page.h"
#include "pages/config_tree_pages.h"
#include "pages/create_ldrive_pages.h"
#include "replicator/error_qtr_page.h"
#include "pages/express_pages.h"
#include "pages/logical_drive_task_pages.h"
#include "pages/message_pages.h"
#include "pages/more_info_page.h"
#include "pages/selective_presentation_pages.h"
#include "pages/spare_pages.h"
#include "pages/switch_pages.h"
#include "pages/task_settings_pages.h"

const std::array<PageTableEntry, PageTableSize> PageTable = {{
    {1, createPage<PxAMAS01>},
    {2, createPage<PxAMAS02>},
    {3, createPage<PxAMCA01>},
    {4, createPage<PxAMCA02>},
    {5, createPage<PxAMCA03>},
    {6, createPage<PxAMDA01>},
    {7, createPage<PxAMDA02>},
    {8, createPage<PxAMEA01>},
    {9, createPage<PxAMEA02>},
    {11, createPage<PxAMRS01>},
    {12, createPage<PxAV00>},
    {13, createPage<PxAVCD01>},
    {14, createPage<PxAVCS01>},
    {15, createPage<PxAVMD01>},
    {16, createPage<PxCC00>},
    {17, createPage<PxCommon>},
    {18, createPage<PxConfigCapture>},
    {19, createPage<PxData>},
    {22, createPage<PxError>},
    {25, createPage<PxLBCfg>},
    {26, createPage<PxLBCfgNewLD>},
    {27, createPage<PxLB01>},
    {28, createPage<PxLB02>},
    {29, createPage<PxLB03>},
    {30, createPage<PxLBCC01>},
    {31, createPage<PxLBCC02>},
    {32, createPage<PxLBCC03>},
    {34, createPage<PxMoreInfo>},
    {35, createPage<PxNU00>},
    {36, createPage<PxSW01>},
    {37, createPage<PxSW02>},
    {38, createPage<PxUB00>},
    {39, createPage<PxUBCC01>},
    {40, createPage<PxUBCD01>},
    {41, createPage<PxUBCD02>},
    {42, createPage<PxUBCD03>},
    {43, createPage<PxUBCD04>},
    {44, createPage<PxUBCD05>},
    {45, createPage<PxUBCD06>},
    {46, createPage<PxUBCD06A>},
    {47, createPage<PxUBCS01>},
    {48, createPage<PxUBCS02>},
    {49, createPage<PxUBCS02A>},
    {50, createPage<PxUBCS03>},
    {51, createPage<PxUBCS04>},
    {52, createPage<PxUBDD01>},
    {53, createPage<PxUBDD02>},
    {54, createPage<PxUBMD01>},
    {55, createPage<PxUBMD02>},
    {56, createPage<PxUBMD03>},
    {57, createPage<PxUBSP01>},
    {58, createPage<PxUBSP02>},
    {59, createPage<PxUBSP03>},
    {60, createPage<PxUBSPV201>},
    {61, createPage<PxUBSave>},
    {62, createPage<PxUBXD01>},
    {63, createPage<PxUBXD02>},
}};

const std::array<ErrorPageTableEntry, 2> ErrorPageTable = {{
    {21, createPage<PxErrorCritical>},
    {20, createPage<PxErrorQTR>},
}};
