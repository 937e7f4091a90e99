#!/usr/bin/env cwl-runner
cwlVersion: v1.2
class: Workflow
label: tarvex run
doc: |
  One run from its data file: tarvex-qv writes the QV results file from the
  MS1 scans, then tarvex gives the MS/MS spectra their precursors. The time
  settings are given in minutes and converted to seconds for mzML, mzXML and
  mzData runs, whose spectra tarvex sees in seconds; flat files (.ms2, ...)
  are taken to carry minutes.

requirements:
  InlineJavascriptRequirement: {}
  StepInputExpressionRequirement: {}
  MultipleInputFeatureRequirement: {}

inputs:
  data:
    type: File
    doc: the run's data file (MS/MS scans; and its MS1 scans unless ms1 is given)
  ms1:
    type: File?
    doc: a file with the run's MS1 scans for tarvex-qv (.ms1, .bms1, .cms1 beside a flat .ms2 run)
  output_format:
    type: string
    default: mgf
    doc: format of the Pos and Neg files, mgf, mzML, mzML.gz, ms2, bms2 or cms2
  annotated_mgf:
    type: boolean
    default: true
    doc: with mgf, titles, native ids and retention times per spectrum (-a)
  rt_window_minutes:
    type: float
    default: 0.5
    doc: retention-time tolerance around a spectrum, minutes (-t)
  contaminant_time_minutes:
    type: float
    default: 30
    doc: peptides that persist longer than this are contaminants, minutes (-c)
  exact_match: boolean?
  gap_limit: int?
  max_mass: float?
  min_mass: float?
  exact_ppm: float?
  persist_ppm: float?
  min_scans: int?
  qv_min_fit: float?
  qv_min_peaks: int?
  qv_noise: float?
  qv_ppm: float?
  qv_charges: string?

outputs:
  qv:
    type: File
    outputSource: find/qv
  pos:
    type: File
    outputSource: match/pos
  neg:
    type: File
    outputSource: match/neg
  summary:
    type: File
    outputSource: match/summary
  report:
    type: File
    outputSource: match/report

steps:
  find:
    run: tarvex-qv.cwl
    in:
      data:
        source: [ms1, data]
        pickValue: first_non_null
      min_fit: qv_min_fit
      min_peaks: qv_min_peaks
      noise: qv_noise
      ppm: qv_ppm
      charges: qv_charges
    out: [qv, report]

  match:
    run: tarvex.cwl
    in:
      qv: find/qv
      data: data
      rt_window:
        source: rt_window_minutes
        valueFrom: '$(self * (/\.(mzml(\.gz)?|mzxml|mzdata)$/i.test(inputs.data.basename) ? 60 : 1))'
      contaminant_time:
        source: contaminant_time_minutes
        valueFrom: '$(self * (/\.(mzml(\.gz)?|mzxml|mzdata)$/i.test(inputs.data.basename) ? 60 : 1))'
      annotated_mgf:
        source: [annotated_mgf, output_format]
        valueFrom: '$(self[0] && self[1].toLowerCase() == "mgf")'
      pos_name:
        source: [data, output_format]
        valueFrom: '$(self[0].basename.replace(/(\.mzml\.gz|\.[^.]*)$/i, "") + ".pos." + self[1])'
      neg_name:
        source: [data, output_format]
        valueFrom: '$(self[0].basename.replace(/(\.mzml\.gz|\.[^.]*)$/i, "") + ".neg." + self[1])'
      summary_name:
        source: data
        valueFrom: '$(self.basename.replace(/(\.mzml\.gz|\.[^.]*)$/i, "") + ".summary.json")'
      exact_match: exact_match
      gap_limit: gap_limit
      max_mass: max_mass
      min_mass: min_mass
      exact_ppm: exact_ppm
      persist_ppm: persist_ppm
      min_scans: min_scans
    out: [pos, neg, summary, report]
