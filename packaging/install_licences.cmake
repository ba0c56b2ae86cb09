# Run while installing (packaging/CMakeLists.txt): writes the copyright file
# of what was installed, with the neural models' paragraphs and their
# licences beside it for the models installed before this step.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(model_licence "${root}/${SORVANEL_MODEL_DESTINATION}/LICENSE")
set(basic_pitch_licence "${root}/${SORVANEL_BASIC_PITCH_DESTINATION}/LICENSE")
file(READ "${SORVANEL_COPYRIGHT_PARTS}/copyright" copyright)
set(doc "${CMAKE_INSTALL_PREFIX}/${SORVANEL_DOC_DESTINATION}")
if(EXISTS "${model_licence}")
  # Its Files paragraphs join the others, its licence the other licences:
  # in both texts the first paragraph that starts with "License:" begins
  # the licences. basic-pitch's paragraph shares the default model's licence.
  file(READ "${SORVANEL_COPYRIGHT_PARTS}/copyright-model" model)
  set(licences_start "\n\nLicense: ")
  string(FIND "${copyright}" "${licences_start}" at)
  string(FIND "${model}" "${licences_start}" model_at)
  string(SUBSTRING "${copyright}" 0 ${at} files)
  string(SUBSTRING "${copyright}" ${at} -1 licences)
  string(SUBSTRING "${model}" 0 ${model_at} model_files)
  math(EXPR model_at "${model_at} + 1")
  string(SUBSTRING "${model}" ${model_at} -1 model_licences)
  if(EXISTS "${basic_pitch_licence}")
    file(READ "${SORVANEL_COPYRIGHT_PARTS}/copyright-basic-pitch" basic_pitch)
    string(STRIP "${basic_pitch}" basic_pitch)
    string(APPEND model_files "\n\n${basic_pitch}")
    file(INSTALL "${basic_pitch_licence}" DESTINATION "${doc}/basic-pitch")
  endif()
  set(copyright "${files}\n\n${model_files}${licences}${model_licences}")
  file(INSTALL "${model_licence}" DESTINATION "${doc}/model")
  if(EXISTS "${root}/${SORVANEL_MODEL_DESTINATION}/NOTICE")
    file(INSTALL "${root}/${SORVANEL_MODEL_DESTINATION}/NOTICE" DESTINATION "${doc}/model")
  endif()
endif()
file(WRITE "${SORVANEL_COPYRIGHT_PARTS}/installed/copyright" "${copyright}")
file(INSTALL "${SORVANEL_COPYRIGHT_PARTS}/installed/copyright"
     DESTINATION "${doc}")
