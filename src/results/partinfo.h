// The part summaries sent to the client: "part info", "part info one", and "delete feature".
#pragma once

int part_info();
int part_info_one();
int delete_feature();
